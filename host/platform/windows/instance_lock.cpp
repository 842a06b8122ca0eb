#include "platform/instance_lock.h"

#include <windows.h>
#include <knownfolders.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/windows/wide.h"

namespace qv::platform {
namespace {

using win::Handle;
using Clock = std::chrono::steady_clock;

std::string error_text(const char* what, DWORD code = ::GetLastError()) {
    return std::string(what) + " (Windows error " + std::to_string(code) + ")";
}

// The kernel object names of one lock. They live in the session's Local\ namespace, which
// other logon sessions (other users) cannot see. Object names may hold no backslash and
// stay under MAX_PATH; the folder goes in as a hash of its case-folded text, because
// Windows paths ignore case.
struct Names {
    std::wstring lock, knock, answer, serial;
};

Names names_for(const std::filesystem::path& dir, const std::string& name) {
    std::wstring folder = dir.native();
    ::CharLowerBuffW(folder.data(), DWORD(folder.size()));
    uint64_t hash = 1469598103934665603ULL;  // FNV-1a
    for (wchar_t c : folder) {
        hash ^= uint64_t(c);
        hash *= 1099511628211ULL;
    }
    std::wstring app = win::widen(name).substr(0, 160);
    for (wchar_t& c : app)
        if (c == L'\\') c = L'_';
    wchar_t suffix[24];
    std::swprintf(suffix, std::size(suffix), L".%016llx", static_cast<unsigned long long>(hash));
    const std::wstring base = L"Local\\" + app + suffix;
    return {base + L".lock", base + L".knock", base + L".answer", base + L".serial"};
}

DWORD remaining_ms(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? DWORD(left) : 0;
}

// Asks the running instance to show itself and waits for its answer. One knock at a time
// (the serial mutex), so every knocker gets the answer to its own knock.
bool knock(const Names& names, Clock::time_point deadline) {
    Handle serial(::OpenMutexW(SYNCHRONIZE, FALSE, names.serial.c_str()));
    Handle knock(::OpenEventW(EVENT_MODIFY_STATE, FALSE, names.knock.c_str()));
    Handle answer(::OpenEventW(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, names.answer.c_str()));
    // Missing while the running instance is still making them, or already gone.
    if (!serial.valid() || !knock.valid() || !answer.valid()) return false;
    DWORD turn = ::WaitForSingleObject(serial.get(), remaining_ms(deadline));
    if (turn != WAIT_OBJECT_0 && turn != WAIT_ABANDONED) return false;
    ::ResetEvent(answer.get());  // an answer to a knocker that gave up earlier
    // The user started this program, so it holds the right to the foreground; passed on, the
    // running instance can bring its window to the front instead of only flashing it.
    ::AllowSetForegroundWindow(ASFW_ANY);
    ::SetEvent(knock.get());
    bool answered = ::WaitForSingleObject(answer.get(), remaining_ms(deadline)) == WAIT_OBJECT_0;
    ::ReleaseMutex(serial.get());
    return answered;
}

}  // namespace

struct InstanceLock::Objects {
    Handle lock, knock, answer, serial, stop;
    std::thread waiter;
};

InstanceLock::InstanceLock(std::unique_ptr<Objects> objects) : m_objects(std::move(objects)) {}

std::expected<std::filesystem::path, std::string> InstanceLock::default_dir() {
    auto dir = win::known_folder(FOLDERID_LocalAppData, L"LOCALAPPDATA");
    if (!dir) return std::unexpected(std::string("no local application data folder"));
    return *dir;
}

std::expected<std::unique_ptr<InstanceLock>, std::string> InstanceLock::acquire(const std::filesystem::path& dir,
                                                                                const std::string& name) {
    const Names names = names_for(dir, name);
    // The running instance may be starting (mutex made, events not yet) or ending (events
    // gone, mutex about to be): retry both sides for a short while.
    const auto deadline = Clock::now() + std::chrono::seconds(3);
    for (;;) {
        // Whoever makes the mutex is the first; it lives as long as a handle to it does,
        // so an instance that crashed leaves nothing behind.
        Handle lock(::CreateMutexW(nullptr, FALSE, names.lock.c_str()));
        if (!lock.valid()) return std::unexpected(error_text("cannot create the instance lock"));
        if (::GetLastError() != ERROR_ALREADY_EXISTS) {
            auto objects = std::make_unique<Objects>();
            objects->lock = std::move(lock);
            objects->knock = Handle(::CreateEventW(nullptr, FALSE, FALSE, names.knock.c_str()));
            objects->answer = Handle(::CreateEventW(nullptr, FALSE, FALSE, names.answer.c_str()));
            objects->serial = Handle(::CreateMutexW(nullptr, FALSE, names.serial.c_str()));
            objects->stop = Handle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
            if (!objects->knock.valid() || !objects->answer.valid() || !objects->serial.valid() ||
                !objects->stop.valid())
                return std::unexpected(error_text("cannot create the instance events"));
            return std::unique_ptr<InstanceLock>(new InstanceLock(std::move(objects)));
        }
        lock.reset();  // a handle kept here would keep the mutex alive after the first ends
        if (knock(names, deadline)) return nullptr;
        if (Clock::now() >= deadline)
            return std::unexpected(std::string("another instance holds the lock but does not answer"));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void InstanceLock::on_knock(std::function<void()> handler) {
    Objects* o = m_objects.get();
    if (o->waiter.joinable()) return;
    o->waiter = std::thread([o, handler = std::move(handler)] {
        HANDLE waits[] = {o->stop.get(), o->knock.get()};
        while (::WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
            ::SetEvent(o->answer.get());
            handler();
        }
    });
}

InstanceLock::~InstanceLock() {
    ::SetEvent(m_objects->stop.get());
    if (m_objects->waiter.joinable()) m_objects->waiter.join();
    // The handles close with the objects; the mutex goes with the last of them.
}

}  // namespace qv::platform
