#include "platform/ocr.h"

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>

#include <memory>
#include <mutex>

namespace qv::platform {
namespace {

// Recognising a picture larger than this takes minutes and gigabytes; refuse it.
constexpr uint64_t kMaxPixels = 100'000'000;

struct PixDeleter {
    void operator()(Pix* p) const { pixDestroy(&p); }
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

Outcome<std::string> recognise_text(const std::filesystem::path& image) {
    static std::once_flag quiet;
    std::call_once(quiet, [] { setMsgSeverity(L_SEVERITY_NONE); });

    tesseract::TessBaseAPI api;
    if (api.Init(nullptr, "chi_sim+eng") != 0) return fail(Fault::NoData, "TessBaseAPI::Init");
    api.SetVariable("debug_file", "/dev/null");

    l_int32 format = 0, w = 0, h = 0, bps = 0, spp = 0, cmap = 0;
    if (pixReadHeader(image.c_str(), &format, &w, &h, &bps, &spp, &cmap) != 0)
        return fail(Fault::NotDecodable, "pixReadHeader");
    if (w <= 0 || h <= 0 || uint64_t(w) * uint64_t(h) > kMaxPixels) return fail(Fault::TooLarge, "pixReadHeader");
    std::unique_ptr<Pix, PixDeleter> pix(pixRead(image.c_str()));
    if (!pix) return fail(Fault::NotDecodable, "pixRead");

    api.SetImage(pix.get());
    std::unique_ptr<char[]> raw(api.GetUTF8Text());
    api.End();
    std::string text = raw ? raw.get() : "";
    while (!text.empty() && is_space(text.back())) text.pop_back();
    return text;
}

}  // namespace qv::platform
