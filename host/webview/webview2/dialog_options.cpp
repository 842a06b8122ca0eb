/*
 * Turns the Page's untyped JSON request for a file dialog into checked options, and the picked
 * paths back into JSON. Two small readers treat a missing or null key as the default and a wrong
 * type as an error text, which read_dialog_options passes on unchanged. Filter extensions are
 * normalised one by one and joined into a single pattern string per filter.
 */
#include "webview/webview2/dialog_options.h"

namespace qv {
namespace {

std::expected<bool, std::string> flag(const Json& args, const char* key) {
    auto it = args.find(key);
    if (it == args.end() || it->is_null()) return false;
    if (!it->is_boolean()) return std::unexpected(std::string(key) + " must be a boolean");
    return it->get<bool>();
}

std::expected<std::string, std::string> text(const Json& args, const char* key) {
    auto it = args.find(key);
    if (it == args.end() || it->is_null()) return std::string();
    if (!it->is_string()) return std::unexpected(std::string(key) + " must be a string");
    return it->get<std::string>();
}

// "png", ".png" and "*.png" all mean *.png. The system's pattern list is split at ";", so an
// extension may not carry one; wildcards stay as the Page wrote them.
std::string pattern(std::string ext) {
    if (ext.starts_with("*."))
        ext.erase(0, 2);
    else if (ext.starts_with("."))
        ext.erase(0, 1);
    // A NUL would end the pattern early once it is handed over as a C string. What is left may be
    // empty, as for "." or ";", and the caller skips it.
    std::erase(ext, ';');
    std::erase(ext, '\0');
    return ext.empty() ? std::string() : "*." + ext;
}

}  // namespace

std::expected<DialogOptions, std::string> read_dialog_options(bool save, const Json& args) {
    if (!args.is_object()) return std::unexpected(std::string("options must be an object"));
    DialogOptions out;
    out.save = save;
    auto multiple = flag(args, "multiple");
    auto directory = flag(args, "directory");
    auto title = text(args, "title");
    auto default_path = text(args, "defaultPath");
    for (auto* e : {&multiple, &directory})
        if (!*e) return std::unexpected(e->error());
    for (auto* e : {&title, &default_path})
        if (!*e) return std::unexpected(e->error());
    // A save dialog drops both flags, though a value that is not a boolean has already been
    // refused above.
    out.multiple = !save && *multiple;
    out.directory = !save && *directory;
    out.title = title->empty() ? (save ? "保存" : "打开") : *title;
    out.default_path = *default_path;
    if (auto f = args.find("filters"); f != args.end() && !f->is_null()) {
        if (!f->is_array()) return std::unexpected(std::string("filters must be a list"));
        for (const auto& filter : *f) {
            // value() needs an object, so that check comes first; a missing key yields null and
            // fails the type test. The lookups below rely on both keys being there.
            if (!filter.is_object() || !filter.value("name", Json()).is_string() ||
                !filter.value("extensions", Json()).is_array())
                return std::unexpected(std::string("each filter needs a name and a list of extensions"));
            std::string patterns;
            for (const auto& e : filter["extensions"]) {
                if (!e.is_string()) return std::unexpected(std::string("filter extensions must be strings"));
                auto p = pattern(e.get<std::string>());
                if (p.empty()) continue;
                if (!patterns.empty()) patterns += ';';
                patterns += p;
            }
            // ["png", ".jpg"] gives "*.png;*.jpg"; an empty list, or one such as ["."], falls back
            // to all files.
            out.filters.emplace_back(filter["name"].get<std::string>(), patterns.empty() ? "*.*" : patterns);
        }
    }
    return out;
}

Json dialog_answer(const DialogOptions& options, const std::vector<std::string>& chosen) {
    if (chosen.empty()) return nullptr;
    if (options.multiple) return Json(chosen);
    return Json(chosen.front());
}

}  // namespace qv
