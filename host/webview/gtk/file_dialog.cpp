/*
 * Shows GTK's native file chooser and answers through a callback. show_file_dialog checks the
 * options, turns them into chooser settings and returns once the dialog is shown; on_response
 * later collects the chosen paths and calls `done`. A heap-allocated DialogRequest carries the
 * callback from one to the other, and g_dialog_open, shared by both, refuses a second dialog until
 * the first has been answered. A refused request gets null straight away, so `done` runs on that
 * path too.
 */
#include "webview/gtk/file_dialog.h"

#include <cctype>
#include <filesystem>

namespace qv {
namespace {

// Allocated by show_file_dialog and deleted by on_response; holds the reference to `dialog` that
// gtk_file_chooser_native_new returned.
struct DialogRequest {
    GtkFileChooserNative* dialog;
    bool multiple;
    std::function<void(Json)> done;
};

// Only one native dialog at a time: a second would stack a modal over a modal.
bool g_dialog_open = false;

// A response other than ACCEPT leaves the result null. With `multiple` the result is a list even
// for one file; otherwise it is the first path as a plain string.
void on_response(GtkNativeDialog* dialog, int response, gpointer data) {
    auto* request = static_cast<DialogRequest*>(data);
    Json result = nullptr;
    if (response == GTK_RESPONSE_ACCEPT) {
        // The caller owns both the list and its strings, so each name is freed once it is copied
        // into the JSON array, and the list nodes afterwards.
        GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        Json paths = Json::array();
        for (GSList* f = files; f; f = f->next) {
            paths.push_back(static_cast<char*>(f->data));
            g_free(f->data);
        }
        g_slist_free(files);
        if (request->multiple)
            result = paths;
        else if (!paths.empty())
            result = paths[0];
    }
    // The flag is cleared and the request freed before the callback runs, so `done` may itself
    // open the next dialog. The callback is moved out first because deleting the request would
    // destroy it.
    g_dialog_open = false;
    auto done = std::move(request->done);
    g_object_unref(request->dialog);
    delete request;
    done(std::move(result));
}

// Reads the options the Page passes; an error text when their shape is wrong.
std::string check_options(const Json& options) {
    if (!options.is_object()) return "options must be an object";
    // A null counts as not given, here and for the keys below.
    for (const char* key : {"multiple", "directory"})
        if (options.contains(key) && !options[key].is_boolean() && !options[key].is_null())
            return std::string(key) + " must be a boolean";
    for (const char* key : {"title", "defaultPath"})
        if (options.contains(key) && !options[key].is_string() && !options[key].is_null())
            return std::string(key) + " must be a string";
    if (options.contains("filters") && !options["filters"].is_null()) {
        if (!options["filters"].is_array()) return "filters must be a list";
        for (const auto& f : options["filters"]) {
            // The Json() default turns a missing key into null, so missing and wrongly typed
            // fields fail the same test. The filter loop in show_file_dialog reads both keys
            // without checking and relies on this.
            if (!f.is_object() || !f.value("name", Json()).is_string() || !f.value("extensions", Json()).is_array())
                return "each filter needs a name and a list of extensions";
            for (const auto& e : f["extensions"])
                if (!e.is_string()) return "filter extensions must be strings";
        }
    }
    return {};
}

std::string str_or(const Json& options, const char* key, const char* fallback) {
    auto it = options.find(key);
    return it != options.end() && it->is_string() ? it->get<std::string>() : fallback;
}

}  // namespace

// A leading "*." or "." is dropped first, so "*.png", ".png" and "png" give the same pattern.
// Digits and inner dots pass through: "tar.gz" becomes "*.[tT][aA][rR].[gG][zZ]" and "mp3" becomes
// "*.[mM][pP]3".
std::string extension_pattern(const std::string& extension) {
    std::string ext = extension;
    if (ext.starts_with("*."))
        ext.erase(0, 2);
    else if (ext.starts_with("."))
        ext.erase(0, 1);
    std::string out = "*.";
    // Unsigned, because isalpha and tolower are undefined for negative values other than EOF,
    // which non-ASCII bytes would be where char is signed.
    for (unsigned char c : ext) {
        if (std::isalpha(c)) {
            out += '[';
            out += char(std::tolower(c));
            out += char(std::toupper(c));
            out += ']';
        } else if (c == '*' || c == '?' || c == '[' || c == ']') {
            // Inside brackets a wildcard matches itself: "a?" gives "*.[aA][?]".
            out += '[';
            out += char(c);
            out += ']';
        } else {
            out += char(c);
        }
    }
    return out;
}

void show_file_dialog(GtkWindow* parent, DialogKind kind, const Json& options, std::function<void(Json)> done,
                      std::function<void(const std::string&)> log) {
    const char* what = kind == DialogKind::Open ? "dialog.open" : "dialog.save";
    if (auto problem = check_options(options); !problem.empty()) {
        log(std::string(what) + " cannot open: " + problem);
        return done(nullptr);
    }
    if (g_dialog_open) {
        log(std::string(what) + " cannot open: another file dialog is open");
        return done(nullptr);
    }
    // The type is tested first because value() with a bool default throws on a null, which
    // check_options lets through.
    const bool directory = options.value("directory", Json(false)).is_boolean() && options.value("directory", false);
    const bool multiple = kind == DialogKind::Open && options.value("multiple", Json(false)).is_boolean() &&
                          options.value("multiple", false);
    GtkFileChooserAction action = kind == DialogKind::Save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : directory              ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                           : GTK_FILE_CHOOSER_ACTION_OPEN;
    std::string title = str_or(options, "title", kind == DialogKind::Save ? "保存" : "打开");
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title.c_str(), parent, action, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    if (kind == DialogKind::Save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);

    if (auto filters = options.find("filters"); filters != options.end() && filters->is_array()) {
        for (const auto& f : *filters) {
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, f["name"].get<std::string>().c_str());
            for (const auto& e : f["extensions"]) gtk_file_filter_add_pattern(filter, extension_pattern(e).c_str());
            gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
        }
    }
    // An existing directory becomes the start folder. Otherwise the parent is used if it exists,
    // and the last part is the suggested name for Save: a new "/tmp/a.txt" starts in /tmp with
    // "a.txt" filled in. Open selects the file only if it exists. The error_code overloads report
    // a failed lookup as false instead of throwing.
    std::string default_path = str_or(options, "defaultPath", "");
    if (!default_path.empty()) {
        std::error_code ec;
        std::filesystem::path p(default_path);
        if (std::filesystem::is_directory(p, ec)) {
            gtk_file_chooser_set_current_folder(chooser, p.c_str());
        } else {
            if (p.has_parent_path() && std::filesystem::is_directory(p.parent_path(), ec))
                gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
            if (kind == DialogKind::Save)
                gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
            else if (std::filesystem::exists(p, ec))
                gtk_file_chooser_set_filename(chooser, p.c_str());
        }
    }

    // Set only after the refusals above, which leave no dialog to clear it. From here on the
    // request belongs to on_response.
    g_dialog_open = true;
    auto* request = new DialogRequest{dialog, multiple, std::move(done)};
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), request);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace qv
