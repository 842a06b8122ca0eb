/*
 * Runs one native file dialog from start to finish on the calling thread, where COM must already
 * be initialised. The request is checked, a COM dialog is created and configured, Show blocks
 * until the user is done, and the picked shell items become path strings for the answer.
 * Unreadable options, a dialog already open, a failed creation and a cancel all answer null; the
 * first two are also logged.
 */
#include "webview/webview2/file_dialog.h"

#include <shobjidl.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/windows/wide.h"
#include "webview/webview2/com.h"
#include "webview/webview2/dialog_options.h"

namespace qv {
namespace {

using platform::win::narrow;
using platform::win::widen;

// Empty when the item has no file system path; show_file_dialog removes such entries before
// answering. The shell allocates the string, so it is freed here once copied.
std::string item_path(IShellItem* item) {
    LPWSTR path = nullptr;
    if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &path)) || !path) return {};
    std::string out = narrow(path);
    ::CoTaskMemFree(path);
    return out;
}

// The pointer is empty when the folder cannot be resolved, so callers test it and otherwise leave
// the dialog's own starting folder.
com::Ptr<IShellItem> folder_item(const std::filesystem::path& folder) {
    com::Ptr<IShellItem> item;
    ::SHCreateItemFromParsingName(folder.wstring().c_str(), nullptr, IID_IShellItem,
                                  reinterpret_cast<void**>(item.put()));
    return item;
}

// Show runs its own message loop, so a second request can arrive on this same thread while the
// first dialog is up. A plain bool is enough to catch that.
bool g_dialog_open = false;  // UI thread only: one dialog at a time, as on the other systems

}  // namespace

Json show_file_dialog(HWND owner, bool save, const Json& args) {
    auto options = read_dialog_options(save, args);
    const char* what = save ? "dialog.save" : "dialog.open";
    if (!options) {
        std::fprintf(stderr, "[window] %s cannot open: %s\n", what, options.error().c_str());
        return nullptr;
    }
    if (g_dialog_open) {
        std::fprintf(stderr, "[window] %s cannot open: another file dialog is open\n", what);
        return nullptr;
    }
    com::Ptr<IFileDialog> dialog;
    HRESULT hr = ::CoCreateInstance(save ? CLSID_FileSaveDialog : CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IFileDialog, reinterpret_cast<void**>(dialog.put()));
    if (FAILED(hr)) return nullptr;
    FILEOPENDIALOGOPTIONS flags = 0;
    dialog->GetOptions(&flags);
    // Added to the dialog's default options rather than replacing them. The first flag limits the
    // choice to items with a file system path, which item_path needs; the second keeps the
    // process's working directory as it was.
    flags |= FOS_FORCEFILESYSTEM | FOS_NOCHANGEDIR;
    if (options->multiple) flags |= FOS_ALLOWMULTISELECT;
    if (options->directory) flags |= FOS_PICKFOLDERS;
    if (save) flags |= FOS_OVERWRITEPROMPT;
    dialog->SetOptions(flags);
    dialog->SetTitle(widen(options->title).c_str());

    // The dialog keeps pointers into these until it is shown.
    std::vector<std::wstring> names, patterns;
    // Filled in a second loop, after both vectors have stopped growing: a reallocation moves the
    // strings, and a short one keeps its text inside itself, so an earlier c_str() would dangle.
    std::vector<COMDLG_FILTERSPEC> specs;
    for (const auto& [name, pattern] : options->filters) {
        names.push_back(widen(name));
        patterns.push_back(widen(pattern));
    }
    for (size_t i = 0; i < names.size(); ++i) specs.push_back({names[i].c_str(), patterns[i].c_str()});
    if (!specs.empty() && !options->directory) dialog->SetFileTypes(UINT(specs.size()), specs.data());

    // An existing directory just sets the starting folder. Otherwise "C:\out\a.txt" opens in
    // C:\out, if that exists, with a.txt filled in as the name. The error_code overloads make an
    // unreadable path count as no directory instead of throwing.
    if (!options->default_path.empty()) {
        std::filesystem::path p(widen(options->default_path));
        std::error_code ec;
        if (std::filesystem::is_directory(p, ec)) {
            if (auto folder = folder_item(p)) dialog->SetFolder(folder.get());
        } else {
            if (p.has_parent_path() && std::filesystem::is_directory(p.parent_path(), ec))
                if (auto folder = folder_item(p.parent_path())) dialog->SetFolder(folder.get());
            if (p.has_filename()) dialog->SetFileName(p.filename().wstring().c_str());
        }
    }

    g_dialog_open = true;
    hr = dialog->Show(owner);
    g_dialog_open = false;
    if (FAILED(hr)) return nullptr;  // cancelled, or the dialog could not show

    std::vector<std::string> chosen;
    if (save) {
        com::Ptr<IShellItem> item;
        if (SUCCEEDED(dialog->GetResult(item.put())) && item) chosen.push_back(item_path(item.get()));
    } else {
        // GetResults belongs to the open dialog's interface, and it covers a single choice as well
        // as several.
        auto open = dialog.as<IFileOpenDialog>(IID_IFileOpenDialog);
        com::Ptr<IShellItemArray> items;
        DWORD count = 0;
        if (open && SUCCEEDED(open->GetResults(items.put())) && items && SUCCEEDED(items->GetCount(&count))) {
            for (DWORD i = 0; i < count; ++i) {
                com::Ptr<IShellItem> item;
                if (SUCCEEDED(items->GetItemAt(i, item.put())) && item) chosen.push_back(item_path(item.get()));
            }
        }
    }
    // If nothing is left after this, the answer is null, just as for a cancel.
    std::erase(chosen, std::string());
    return dialog_answer(*options, chosen);
}

}  // namespace qv
