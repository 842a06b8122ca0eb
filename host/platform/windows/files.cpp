#include "platform/files.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "platform/windows/wide.h"

namespace qv::platform {
namespace {

using win::Handle;
using win::system_path;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// ERROR_DIRECTORY_NOT_SUPPORTED, which MinGW's headers lack.
constexpr int kDirectoryNotSupported = 336;

int last_error() { return int(::GetLastError()); }

DWORD write_all(HANDLE h, std::string_view data, OVERLAPPED* at = nullptr) {
    while (!data.empty()) {
        DWORD chunk = DWORD(std::min<size_t>(data.size(), 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(h, data.data(), chunk, &written, at)) return ::GetLastError();
        if (written == 0) return ERROR_WRITE_FAULT;
        data.remove_prefix(written);
    }
    return 0;
}

// Opens for writing without truncating: CREATE_ALWAYS refuses a hidden or system file
// unless the same attributes are asked for, which a plain save does not know.
Handle open_for_writing(const std::wstring& path, DWORD creation) {
    return Handle(
        ::CreateFileW(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, creation, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// A directory symbolic link or a junction; other reparse points (cloud placeholders,
// deduplicated files) stand for what they hold and count as such.
bool is_link(DWORD attributes, DWORD reparse_tag) {
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
           (reparse_tag == IO_REPARSE_TAG_SYMLINK || reparse_tag == IO_REPARSE_TAG_MOUNT_POINT);
}

bool is_dot_entry(const wchar_t* name) {
    return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

uint64_t size_of(const WIN32_FIND_DATAW& d) { return (uint64_t(d.nFileSizeHigh) << 32) | d.nFileSizeLow; }

// Walks the entries of a folder; `each` returns false to stop. The error code, 0 on success.
DWORD each_entry(const std::filesystem::path& dir, const std::function<bool(const WIN32_FIND_DATAW&)>& each) {
    std::wstring pattern = system_path(dir);
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern.push_back(L'\\');
    pattern.push_back(L'*');
    WIN32_FIND_DATAW data{};
    HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                     FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
        DWORD err = ::GetLastError();
        // The root of an empty drive has not even "." and "..".
        if (err == ERROR_FILE_NOT_FOUND) {
            DWORD attrs = ::GetFileAttributesW(system_path(dir).c_str());
            if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) return 0;
        }
        return err;
    }
    DWORD err = 0;
    for (;;) {
        if (!is_dot_entry(data.cFileName) && !each(data)) break;
        if (!::FindNextFileW(find, &data)) {
            if (DWORD e = ::GetLastError(); e != ERROR_NO_MORE_FILES) err = e;
            break;
        }
    }
    ::FindClose(find);
    return err;
}

// Renames the open file over `target` the POSIX way: readers that hold the old file keep
// it, and the name points at the new one at once. False when the system or the file system
// cannot do that.
bool rename_over(HANDLE file, const std::wstring& target) {
    std::vector<std::byte> buf(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buf.data());
    info->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
    info->RootDirectory = nullptr;
    info->FileNameLength = DWORD(target.size() * sizeof(wchar_t));
    std::copy(target.begin(), target.end(), info->FileName);
    info->FileName[target.size()] = L'\0';
    // FileRenameInfoEx (22), which MinGW's headers hide behind a newer Windows version.
    constexpr auto kRenameInfoEx = FILE_INFO_BY_HANDLE_CLASS(22);
    return ::SetFileInformationByHandle(file, kRenameInfoEx, info, DWORD(buf.size()));
}

}  // namespace

Outcome<std::string> read_prefix(const std::filesystem::path& file, uint64_t limit) {
    Handle h(::CreateFileW(system_path(file).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid()) return fail("CreateFileW", last_error());

    // A pipe answers what it holds now instead of waiting for a writer, and a console or
    // other character device reads as empty: a command must never hang on a read.
    DWORD type = ::GetFileType(h.get());
    uint64_t available = limit;
    if (type == FILE_TYPE_PIPE) {
        DWORD waiting = 0;
        available = ::PeekNamedPipe(h.get(), nullptr, 0, nullptr, &waiting, nullptr) ? waiting : 0;
    } else if (type != FILE_TYPE_DISK) {
        return std::string();
    }
    uint64_t want = std::min(limit, available);
    LARGE_INTEGER size{};
    if (type == FILE_TYPE_DISK && ::GetFileSizeEx(h.get(), &size)) want = std::min(want, uint64_t(size.QuadPart));

    std::string out;
    int err = 0;
    out.resize_and_overwrite(size_t(want), [&](char* buf, size_t n) {
        size_t got = 0;
        while (got < n) {
            DWORD r = 0;
            DWORD chunk = DWORD(std::min<size_t>(n - got, 1u << 30));
            if (!::ReadFile(h.get(), buf + got, chunk, &r, nullptr)) {
                if (::GetLastError() != ERROR_BROKEN_PIPE) err = last_error();
                break;
            }
            if (r == 0) break;
            got += r;
        }
        return got;
    });
    if (err) return fail("ReadFile", err);
    if (out.size() < want || type != FILE_TYPE_DISK) return out;

    // A file that grew since its size was asked: continue up to the limit.
    char chunk[64 * 1024];
    while (out.size() < limit) {
        DWORD r = 0;
        DWORD ask = DWORD(std::min<uint64_t>(sizeof chunk, limit - out.size()));
        if (!::ReadFile(h.get(), chunk, ask, &r, nullptr)) return fail("ReadFile", last_error());
        if (r == 0) break;
        out.append(chunk, r);
    }
    return out;
}

Outcome<> write_file(const std::filesystem::path& file, std::string_view data) {
    Handle h = open_for_writing(system_path(file), OPEN_ALWAYS);
    if (!h.valid()) return fail("CreateFileW", last_error());
    if (!::SetEndOfFile(h.get())) return fail("SetEndOfFile", last_error());
    if (DWORD err = write_all(h.get(), data)) return fail("WriteFile", int(err));
    if (DWORD err = h.close()) return fail("CloseHandle", int(err));
    return {};
}

Outcome<> append_record(const std::filesystem::path& file, std::string_view data) {
    // Append access without write access: the system puts every write at the end of the
    // file as one step, whoever else appends.
    Handle h(::CreateFileW(system_path(file).c_str(), FILE_APPEND_DATA | FILE_READ_DATA | SYNCHRONIZE, kShareAll,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid()) return fail("CreateFileW", last_error());

    // Looking at the last byte and appending is one step for every appender of this file,
    // so two of them never both mend the same torn line. The lock is on a byte far past
    // any real content: Windows locks are mandatory, and one on the data would stop readers.
    OVERLAPPED region{};
    region.OffsetHigh = 0x40000000;
    bool locked = ::LockFileEx(h.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &region);
    // A file system without locks still takes the record: the worst left is an empty line.

    char last = '\n';
    LARGE_INTEGER size{};
    const bool sized = ::GetFileType(h.get()) == FILE_TYPE_DISK && ::GetFileSizeEx(h.get(), &size);
    if (sized && size.QuadPart > 0) {
        OVERLAPPED at{};
        uint64_t offset = uint64_t(size.QuadPart) - 1;
        at.Offset = DWORD(offset);
        at.OffsetHigh = DWORD(offset >> 32);
        DWORD got = 0;
        if (!::ReadFile(h.get(), &last, 1, &got, &at) || got != 1) return fail("ReadFile", last_error());
    }
    std::string mended;
    if (last != '\n') {
        mended.reserve(data.size() + 1);
        mended.push_back('\n');
        mended.append(data);
        data = mended;
    }
    // Both offsets all ones: "at the end of the file", as the append access already implies.
    OVERLAPPED end{};
    end.Offset = end.OffsetHigh = 0xFFFFFFFF;
    if (DWORD err = write_all(h.get(), data, &end)) {
        // All or nothing: a record cut short by a full disk is taken back, still under the lock.
        // Append access cannot move the end, so a second handle with write access does it.
        if (sized) {
            Handle w(::CreateFileW(system_path(file).c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
            FILE_END_OF_FILE_INFO back{};
            back.EndOfFile = size;
            if (w.valid()) ::SetFileInformationByHandle(w.get(), FileEndOfFileInfo, &back, sizeof back);
        }
        if (locked) ::UnlockFileEx(h.get(), 0, 1, 0, &region);
        return fail("WriteFile", int(err));
    }
    if (locked) ::UnlockFileEx(h.get(), 0, 1, 0, &region);
    if (DWORD err = h.close()) return fail("CloseHandle", int(err));
    return {};
}

Outcome<> replace_contents(const std::filesystem::path& file, std::string_view data) {
    // One replacement at a time: concurrent saves of the same file end with one of the
    // saved texts whole, in the order they took the lock.
    static std::mutex lock;
    static std::atomic<uint64_t> counter{0};
    std::lock_guard guard(lock);

    // A name no other save (of this process or another one) uses at the same moment.
    uint64_t noise = (uint64_t(std::random_device{}()) << 32) ^ std::random_device{}();
    wchar_t suffix[96];
    std::swprintf(suffix, std::size(suffix), L".%lu.%llu.%016llx.tmp", ::GetCurrentProcessId(),
                  static_cast<unsigned long long>(++counter), static_cast<unsigned long long>(noise));
    std::filesystem::path temp_name = file;
    temp_name += suffix;
    const std::wstring target = system_path(file);
    const std::wstring temp = system_path(temp_name);

    auto written = [&]() -> Outcome<> {
        Handle h(::CreateFileW(temp.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                               nullptr));
        if (!h.valid()) return fail("CreateFileW", last_error());
        if (DWORD err = write_all(h.get(), data)) return fail("WriteFile", int(err));
        // The data must be on the disk before the rename makes it the file's contents.
        if (!::FlushFileBuffers(h.get())) return fail("FlushFileBuffers", last_error());
        if (rename_over(h.get(), target)) {
            ::FlushFileBuffers(h.get());  // the new name reaches the disk with the file
            if (DWORD err = h.close()) return fail("CloseHandle", int(err));
            return {};
        }
        if (DWORD err = h.close()) return fail("CloseHandle", int(err));
        // Without the POSIX rename (before Windows 10 1709, FAT drives) a reader that has the
        // old file open makes the rename fail; readers let go quickly, so wait a little.
        for (int attempt = 0;; ++attempt) {
            if (::MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
                return {};
            DWORD err = ::GetLastError();
            bool transient =
                err == ERROR_SHARING_VIOLATION || err == ERROR_ACCESS_DENIED || err == ERROR_LOCK_VIOLATION;
            if (!transient || attempt == 20) return fail("MoveFileExW", int(err));
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    }();
    if (!written) ::DeleteFileW(temp.c_str());
    return written;
}

Outcome<> create_folders(const std::filesystem::path& dir) {
    const std::wstring full = system_path(dir);
    auto is_folder = [](const std::wstring& p) {
        DWORD attrs = ::GetFileAttributesW(p.c_str());
        return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
    };
    if (is_folder(full)) return {};
    // Missing parents first: find the deepest one that exists, then create downwards.
    std::vector<std::wstring> missing;
    std::wstring at = full;
    while (!at.empty() && at.back() == L'\\') at.pop_back();
    while (!at.empty() && !is_folder(at)) {
        missing.push_back(at);
        size_t cut = at.find_last_of(L'\\');
        if (cut == std::wstring::npos) break;
        at.resize(cut);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        // Another creator of the same folder at the same moment is no failure.
        if (!::CreateDirectoryW(it->c_str(), nullptr) && !(::GetLastError() == ERROR_ALREADY_EXISTS && is_folder(*it)))
            return fail("CreateDirectoryW", last_error());
    }
    return {};
}

Outcome<uint64_t> copy_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Backup semantics lets a folder open too, so it is refused for what it is.
    Handle src(::CreateFileW(system_path(from).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!src.valid()) return fail("CreateFileW", last_error());
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(src.get(), &info)) return fail("GetFileInformationByHandle", last_error());
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return fail("CreateFileW", kDirectoryNotSupported);
    if (::GetFileType(src.get()) != FILE_TYPE_DISK) return fail("CreateFileW", ERROR_BAD_FILE_TYPE);
    uint64_t size = (uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;

    // Copying a file onto itself would truncate the source before reading it.
    const std::wstring target = system_path(to);
    Handle existing(::CreateFileW(target.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION other{};
    if (existing.valid() && ::GetFileInformationByHandle(existing.get(), &other) &&
        other.dwVolumeSerialNumber == info.dwVolumeSerialNumber && other.nFileIndexHigh == info.nFileIndexHigh &&
        other.nFileIndexLow == info.nFileIndexLow)
        return size;
    existing.reset();

    Handle dst = open_for_writing(target, OPEN_ALWAYS);
    if (!dst.valid()) return fail("CreateFileW", last_error());
    if (!::SetEndOfFile(dst.get())) return fail("SetEndOfFile", last_error());
    uint64_t copied = 0;
    std::string buf(256 * 1024, '\0');
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(src.get(), buf.data(), DWORD(buf.size()), &n, nullptr)) return fail("ReadFile", last_error());
        if (n == 0) break;
        if (DWORD err = write_all(dst.get(), std::string_view(buf.data(), n))) return fail("WriteFile", int(err));
        copied += n;
    }
    if (DWORD err = dst.close()) return fail("CloseHandle", int(err));
    // The read-only mark is what Windows has of permission bits.
    if (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) {
        DWORD attrs = ::GetFileAttributesW(target.c_str());
        if (attrs != INVALID_FILE_ATTRIBUTES) ::SetFileAttributesW(target.c_str(), attrs | FILE_ATTRIBUTE_READONLY);
    }
    return copied;
}

Outcome<PathStatus> path_status(const std::filesystem::path& path) {
    const std::wstring p = system_path(path);
    // Opening follows links to what they name; a file some program holds without sharing
    // (the page file) can still be described from its folder entry.
    Handle h(::CreateFileW(p.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    PathStatus out;
    if (h.valid()) {
        BY_HANDLE_FILE_INFORMATION info{};
        if (!::GetFileInformationByHandle(h.get(), &info)) return fail("GetFileInformationByHandle", last_error());
        out.is_dir = info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
        out.size = out.is_dir ? 0 : (uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
        out.modified_ms = win::unix_ms(info.ftLastWriteTime);
        return out;
    }
    DWORD open_error = ::GetLastError();
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (open_error != ERROR_SHARING_VIOLATION || !::GetFileAttributesExW(p.c_str(), GetFileExInfoStandard, &data))
        return fail("CreateFileW", int(open_error));
    out.is_dir = data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
    out.size = out.is_dir ? 0 : (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    out.modified_ms = win::unix_ms(data.ftLastWriteTime);
    return out;
}

Outcome<> list_folder(const std::filesystem::path& dir, const std::function<void(const ListedEntry&)>& each) {
    std::string name;
    DWORD err = each_entry(dir, [&](const WIN32_FIND_DATAW& d) {
        name = win::narrow(d.cFileName);
        ListedEntry entry{.name = name};
        bool link = is_link(d.dwFileAttributes, d.dwReserved0);
        entry.is_dir = (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !link;
        entry.size = entry.is_dir || link ? 0 : size_of(d);
        each(entry);
        return true;
    });
    if (err) return fail("FindFirstFileExW", int(err));
    return {};
}

bool scan_folder(const std::string& dir, const std::function<bool(std::string_view, bool)>& each) {
    std::string name;
    bool completed = true;
    DWORD err = each_entry(utf8_path(dir), [&](const WIN32_FIND_DATAW& d) {
        name = win::narrow(d.cFileName);
        // A link to a folder carries the folder mark itself, so links are followed here
        // without another look.
        completed = each(name, (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
        return completed;
    });
    return err == 0 && completed;
}

std::filesystem::path utf8_path(std::string_view utf8) { return std::filesystem::path(win::widen(utf8)); }

std::string join_path(std::string_view dir, std::string_view name) {
    std::string out;
    out.reserve(dir.size() + name.size() + 1);
    out.append(dir);
    if (!out.empty() && out.back() != '\\' && out.back() != '/') out.push_back('\\');
    out.append(name);
    return out;
}

Outcome<std::filesystem::path> current_folder() {
    DWORD n = ::GetCurrentDirectoryW(0, nullptr);
    if (n == 0) return fail("GetCurrentDirectoryW", last_error());
    std::wstring dir(n, L'\0');
    n = ::GetCurrentDirectoryW(n, dir.data());
    if (n == 0) return fail("GetCurrentDirectoryW", last_error());
    dir.resize(n);
    return std::filesystem::path(dir);
}

}  // namespace qv::platform
