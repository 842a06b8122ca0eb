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
    decltype(&TessBaseAPISetRectangle) set_rectangle;
    decltype(&TessBaseAPIRecognize) recognize;
    decltype(&TessBaseAPIGetIterator) iterator;
    decltype(&TessResultIteratorDelete) delete_iterator;
    decltype(&TessResultIteratorGetPageIterator) page_iterator;
    decltype(&TessResultIteratorNext) next;
    decltype(&TessResultIteratorGetUTF8Text) item_text;
    decltype(&TessPageIteratorIsAtBeginningOf) at_beginning_of;
    decltype(&TessPageIteratorBoundingBox) bounding_box;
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
        bool ok = bind(tess, "TessBaseAPICreate", e.create, error) &&
                  bind(tess, "TessBaseAPIDelete", e.destroy, error) && bind(tess, "TessBaseAPIInit3", e.init, error) &&
                  bind(tess, "TessBaseAPISetVariable", e.set_variable, error) &&
                  bind(tess, "TessBaseAPISetImage2", e.set_image, error) &&
                  bind(tess, "TessBaseAPIGetUTF8Text", e.text, error) &&
                  bind(tess, "TessDeleteText", e.delete_text, error) && bind(tess, "TessBaseAPIEnd", e.end, error) &&
                  bind(tess, "TessBaseAPISetRectangle", e.set_rectangle, error) &&
                  bind(tess, "TessBaseAPIRecognize", e.recognize, error) &&
                  bind(tess, "TessBaseAPIGetIterator", e.iterator, error) &&
                  bind(tess, "TessResultIteratorDelete", e.delete_iterator, error) &&
                  bind(tess, "TessResultIteratorGetPageIterator", e.page_iterator, error) &&
                  bind(tess, "TessResultIteratorNext", e.next, error) &&
                  bind(tess, "TessResultIteratorGetUTF8Text", e.item_text, error) &&
                  bind(tess, "TessPageIteratorIsAtBeginningOf", e.at_beginning_of, error) &&
                  bind(tess, "TessPageIteratorBoundingBox", e.bounding_box, error) &&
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

struct ApiDeleter {
    const Engine* e;
    void operator()(TessBaseAPI* api) const {
        e->end(api);
        e->destroy(api);
    }
};
struct PixDeleter {
    const Engine* e;
    void operator()(Pix* pix) const { e->destroy_pix(&pix); }
};

// One recogniser with the picture set, ready to read.
struct Prepared {
    const Engine* e;
    std::unique_ptr<TessBaseAPI, ApiDeleter> api;
    std::unique_ptr<Pix, PixDeleter> pix;
};

Outcome<Prepared> prepare(const std::filesystem::path& image) {
    auto opened = engine();
    if (!opened) return std::unexpected(opened.error());
    const Engine& e = **opened;
    Prepared p{&e, {e.create(), ApiDeleter{&e}}, {nullptr, PixDeleter{&e}}};
    if (e.init(p.api.get(), nullptr, "chi_sim+eng") != 0) return fail(Fault::NoData, "TessBaseAPI::Init");
    e.set_variable(p.api.get(), "debug_file", "/dev/null");

    l_int32 format = 0, w = 0, h = 0, bps = 0, spp = 0, cmap = 0;
    if (e.read_header(image.c_str(), &format, &w, &h, &bps, &spp, &cmap) != 0)
        return fail(Fault::NotDecodable, "pixReadHeader");
    if (w <= 0 || h <= 0 || uint64_t(w) * uint64_t(h) > kMaxPixels) return fail(Fault::TooLarge, "pixReadHeader");
    p.pix.reset(e.read(image.c_str()));
    if (!p.pix) return fail(Fault::NotDecodable, "pixRead");
    e.set_image(p.api.get(), p.pix.get());
    return p;
}

std::string take_text(const Engine& e, char* raw) {
    std::string text = raw ? raw : "";
    if (raw) e.delete_text(raw);
    while (!text.empty() && is_space(text.back())) text.pop_back();
    size_t start = 0;
    while (start < text.size() && is_space(text[start])) ++start;
    return text.substr(start);
}

}  // namespace

Outcome<std::string> recognise_text(const std::filesystem::path& image) {
    auto prepared = prepare(image);
    if (!prepared) return std::unexpected(prepared.error());
    const Engine& e = *prepared->e;
    std::unique_ptr<char, decltype(e.delete_text)> raw(e.text(prepared->api.get()), e.delete_text);
    std::string text = raw ? raw.get() : "";
    while (!text.empty() && is_space(text.back())) text.pop_back();
    return text;
}

Outcome<std::vector<TextLine>> recognise_boxes(const std::filesystem::path& image, std::optional<ScreenRect> region) {
    auto prepared = prepare(image);
    if (!prepared) return std::unexpected(prepared.error());
    const Engine& e = *prepared->e;
    TessBaseAPI* api = prepared->api.get();
    if (region) {
        if (region->empty()) return std::vector<TextLine>{};
        e.set_rectangle(api, region->x, region->y, region->w, region->h);
    }
    if (e.recognize(api, nullptr) != 0) return fail(Fault::Refused, "TessBaseAPI::Recognize");
    std::unique_ptr<TessResultIterator, decltype(e.delete_iterator)> it(e.iterator(api), e.delete_iterator);
    std::vector<TextLine> lines;
    if (!it) return lines;
    TessPageIterator* page = e.page_iterator(it.get());
    auto box_of = [&](TessPageIteratorLevel level) {
        int left = 0, top = 0, right = 0, bottom = 0;
        e.bounding_box(page, level, &left, &top, &right, &bottom);
        return ScreenRect{left, top, right - left, bottom - top};
    };
    do {
        if (e.at_beginning_of(page, tesseract::RIL_TEXTLINE) || lines.empty()) {
            lines.push_back(
                {{take_text(e, e.item_text(it.get(), tesseract::RIL_TEXTLINE)), box_of(tesseract::RIL_TEXTLINE)}, {}});
        }
        std::string word = take_text(e, e.item_text(it.get(), tesseract::RIL_WORD));
        if (!word.empty()) lines.back().words.push_back({std::move(word), box_of(tesseract::RIL_WORD)});
    } while (e.next(it.get(), tesseract::RIL_WORD));
    std::erase_if(lines, [](const TextLine& l) { return l.words.empty(); });
    return lines;
}

}  // namespace qv::platform
