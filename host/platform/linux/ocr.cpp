#include "platform/ocr.h"

#include <dlfcn.h>
#include <leptonica/allheaders.h>
#include <tesseract/capi.h>

#include <memory>
#include <mutex>

namespace qv::platform {
namespace {

// Recognising a picture larger than this takes minutes and gigabytes; refuse it.
constexpr uint64_t kMaxPixels = 100'000'000;

// Text recognition is opened on first use: linked in, Tesseract and Leptonica with the image
// libraries they pull in held megabytes of every window's memory that most runs never use.
struct Engine {
    decltype(&TessBaseAPICreate) create;
    decltype(&TessBaseAPIDelete) destroy;
    decltype(&TessBaseAPIInit3) init;
    decltype(&TessBaseAPISetVariable) set_variable;
    decltype(&TessBaseAPISetImage2) set_image;
    decltype(&TessBaseAPIGetUTF8Text) text;
    decltype(&TessDeleteText) delete_text;
    decltype(&TessBaseAPIEnd) end;
    decltype(&setMsgSeverity) set_severity;
    decltype(&pixReadHeader) read_header;
    decltype(&pixRead) read;
    decltype(&pixDestroy) destroy_pix;
};

void* open_first(std::initializer_list<const char*> names, std::string& error) {
    for (const char* name : names) {
        if (void* handle = dlopen(name, RTLD_NOW | RTLD_LOCAL)) return handle;
        if (const char* why = dlerror()) error = why;
    }
    return nullptr;
}

template <typename F>
bool bind(void* library, const char* name, F& slot, std::string& error) {
    slot = reinterpret_cast<F>(dlsym(library, name));
    if (!slot) error = std::string("missing ") + name;
    return slot != nullptr;
}

// The libraries stay loaded for the rest of the run once opened.
Outcome<const Engine*> engine() {
    static Engine loaded{};
    static std::string error;
    static std::once_flag once;
    std::call_once(once, [] {
        void* tess = open_first({"libtesseract.so.5", "libtesseract.so"}, error);
        void* lept = tess ? open_first({"liblept.so.5", "libleptonica.so.6", "liblept.so"}, error) : nullptr;
        if (!tess || !lept) return;
        Engine e{};
        bool ok = bind(tess, "TessBaseAPICreate", e.create, error) && bind(tess, "TessBaseAPIDelete", e.destroy, error) &&
                  bind(tess, "TessBaseAPIInit3", e.init, error) &&
                  bind(tess, "TessBaseAPISetVariable", e.set_variable, error) &&
                  bind(tess, "TessBaseAPISetImage2", e.set_image, error) &&
                  bind(tess, "TessBaseAPIGetUTF8Text", e.text, error) &&
                  bind(tess, "TessDeleteText", e.delete_text, error) && bind(tess, "TessBaseAPIEnd", e.end, error) &&
                  bind(lept, "setMsgSeverity", e.set_severity, error) &&
                  bind(lept, "pixReadHeader", e.read_header, error) && bind(lept, "pixRead", e.read, error) &&
                  bind(lept, "pixDestroy", e.destroy_pix, error);
        if (!ok) return;
        e.set_severity(L_SEVERITY_NONE);
        loaded = e;
        error.clear();
    });
    if (!loaded.create) return fail(Fault::Unsupported, "dlopen", error);
    return &loaded;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

Outcome<std::string> recognise_text(const std::filesystem::path& image) {
    auto opened = engine();
    if (!opened) return std::unexpected(opened.error());
    const Engine& e = **opened;

    auto api_deleter = [&e](TessBaseAPI* api) {
        e.end(api);
        e.destroy(api);
    };
    std::unique_ptr<TessBaseAPI, decltype(api_deleter)> api(e.create(), api_deleter);
    if (e.init(api.get(), nullptr, "chi_sim+eng") != 0) return fail(Fault::NoData, "TessBaseAPI::Init");
    e.set_variable(api.get(), "debug_file", "/dev/null");

    l_int32 format = 0, w = 0, h = 0, bps = 0, spp = 0, cmap = 0;
    if (e.read_header(image.c_str(), &format, &w, &h, &bps, &spp, &cmap) != 0)
        return fail(Fault::NotDecodable, "pixReadHeader");
    if (w <= 0 || h <= 0 || uint64_t(w) * uint64_t(h) > kMaxPixels) return fail(Fault::TooLarge, "pixReadHeader");
    auto pix_deleter = [&e](Pix* p) { e.destroy_pix(&p); };
    std::unique_ptr<Pix, decltype(pix_deleter)> pix(e.read(image.c_str()), pix_deleter);
    if (!pix) return fail(Fault::NotDecodable, "pixRead");

    e.set_image(api.get(), pix.get());
    std::unique_ptr<char, decltype(e.delete_text)> raw(e.text(api.get()), e.delete_text);
    std::string text = raw ? raw.get() : "";
    while (!text.empty() && is_space(text.back())) text.pop_back();
    return text;
}

}  // namespace qv::platform
