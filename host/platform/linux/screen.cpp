#include "platform/screen.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <png.h>

#include <bit>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/linux/x11_session.h"

namespace qv::platform {
namespace {

// A pixel buffer of this many pixels or more is not a screen; refuse it rather than
// allocate gigabytes.
constexpr uint64_t kMaxPixels = 200'000'000;

struct ImageDeleter {
    void operator()(XImage* image) const { XDestroyImage(image); }
};

uint8_t channel(unsigned long pixel, unsigned long mask) {
    if (mask == 0) return 0;
    int shift = std::countr_zero(mask);
    unsigned long value = (pixel & mask) >> shift;
    unsigned long max = mask >> shift;
    return uint8_t(value * 255 / max);
}

}  // namespace

std::expected<ScreenSize, std::string> capture_screen_png(const std::filesystem::path& file) {
    auto session = x11::Session::open();
    if (!session) return std::unexpected(std::string(x11::kNoDisplay));
    Display* d = session->display();
    XWindowAttributes attrs{};
    if (!XGetWindowAttributes(d, session->root(), &attrs)) return std::unexpected(std::string("无法读取屏幕大小"));
    int w = attrs.width, h = attrs.height;
    if (w <= 0 || h <= 0 || uint64_t(w) * uint64_t(h) >= kMaxPixels)
        return std::unexpected(std::string("屏幕尺寸无效"));
    std::unique_ptr<XImage, ImageDeleter> image(XGetImage(d, session->root(), 0, 0, unsigned(w), unsigned(h), AllPlanes, ZPixmap));
    if (!image || !session->sync_ok()) return std::unexpected(std::string("截屏失败：无法读取屏幕内容"));

    std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
    auto rm = image->red_mask, gm = image->green_mask, bm = image->blue_mask;
    bool fast = image->bits_per_pixel == 32 && rm == 0xFF0000 && gm == 0xFF00 && bm == 0xFF &&
                image->byte_order == LSBFirst;
    for (int y = 0; y < h; ++y) {
        uint8_t* out = rgb.data() + size_t(y) * size_t(w) * 3;
        if (fast) {
            auto* row = reinterpret_cast<const uint8_t*>(image->data + size_t(y) * size_t(image->bytes_per_line));
            for (int x = 0; x < w; ++x) {
                out[x * 3] = row[x * 4 + 2];
                out[x * 3 + 1] = row[x * 4 + 1];
                out[x * 3 + 2] = row[x * 4];
            }
        } else {
            for (int x = 0; x < w; ++x) {
                unsigned long p = XGetPixel(image.get(), x, y);
                out[x * 3] = channel(p, rm);
                out[x * 3 + 1] = channel(p, gm);
                out[x * 3 + 2] = channel(p, bm);
            }
        }
    }
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = png_uint_32(w);
    png.height = png_uint_32(h);
    png.format = PNG_FORMAT_RGB;
    if (!png_image_write_to_file(&png, file.c_str(), 0, rgb.data(), 0, nullptr)) {
        std::string why = png.message;
        png_image_free(&png);
        return std::unexpected("截屏保存失败：" + why);
    }
    return ScreenSize{w, h};
}

}  // namespace qv::platform
