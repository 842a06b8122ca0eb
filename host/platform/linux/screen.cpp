#include "platform/screen.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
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

// Scales one colour field to 0..255. With mask 0xF800 the shift is 11 and max is 31, so a field of
// 31 gives 255 and one of 16 gives 131.
uint8_t channel(unsigned long pixel, unsigned long mask) {
    if (mask == 0) return 0;
    int shift = std::countr_zero(mask);
    unsigned long value = (pixel & mask) >> shift;
    unsigned long max = mask >> shift;
    return uint8_t(value * 255 / max);
}

}  // namespace

Outcome<ScreenSize> capture_screen_png(const std::filesystem::path& file) {
    auto session = x11::Session::open();
    if (!session) return fail(Fault::NoDisplay, "XOpenDisplay");
    Display* d = session->display();
    XWindowAttributes attrs{};
    if (!XGetWindowAttributes(d, session->root(), &attrs)) return fail(Fault::Refused, "XGetWindowAttributes");
    int w = attrs.width, h = attrs.height;
    if (w <= 0 || h <= 0 || uint64_t(w) * uint64_t(h) >= kMaxPixels)
        return fail(Fault::TooLarge, "XGetWindowAttributes");
    std::unique_ptr<XImage, ImageDeleter> image(
        XGetImage(d, session->root(), 0, 0, unsigned(w), unsigned(h), AllPlanes, ZPixmap));
    if (!image || !session->sync_ok()) return fail(Fault::Refused, "XGetImage");

    std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
    auto rm = image->red_mask, gm = image->green_mask, bm = image->blue_mask;
    bool fast =
        image->bits_per_pixel == 32 && rm == 0xFF0000 && gm == 0xFF00 && bm == 0xFF && image->byte_order == LSBFirst;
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
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    // A file that was already there keeps its old mode through O_CREAT: narrow it too.
    if (fd < 0 || ::fchmod(fd, 0600) != 0) {
        auto failed = fail(fd < 0 ? "open" : "fchmod");
        if (fd >= 0) ::close(fd);
        return failed;
    }
    FILE* out = ::fdopen(fd, "wb");
    if (!out) {
        auto failed = fail("fdopen");
        ::close(fd);
        return failed;
    }
    bool written = png_image_write_to_stdio(&png, out, 0, rgb.data(), 0, nullptr);
    std::optional<Error> why;
    if (!written) why = Error::of(Fault::Refused, "png_image_write_to_stdio", png.message);
    png_image_free(&png);
    if (std::fclose(out) != 0 && !why) why = Error::system("fclose");
    if (why) {
        ::unlink(file.c_str());
        return std::unexpected(*why);
    }
    return ScreenSize{w, h};
}

}  // namespace qv::platform
