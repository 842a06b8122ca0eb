// The desktop program on Windows: one frameless window around the system's WebView2, unique
// per user session. Where WebView2 cannot run, the Page opens in the user's browser instead.
#include <windows.h>
#include <windowsx.h>
#include <knownfolders.h>
#include <objbase.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "app/app.h"
#include "bridge/dispatcher.h"
#include "platform/instance_lock.h"
#include "platform/opener.h"
#include "platform/system_info.h"
#include "platform/windows/dpi.h"
#include "platform/windows/wide.h"
#include "webview/launch.h"
#include "webview/process.h"
#include "webview/tray_common.h"
#include "webview/updater/updater_service.h"
#include "webview/webview2/file_dialog.h"
#include "webview/webview2/frame.h"
#include "webview/webview2/runtime.h"
#include "webview/webview2/tray.h"
#include "webview/webview2/web_view.h"

namespace qv {
namespace {

using platform::win::widen;

constexpr const char* kAppId = "com.quvera.desktop";
constexpr const wchar_t* kWindowClass = L"QuveraMainWindow";
constexpr UINT kRunOnUi = WM_APP + 1;
constexpr UINT_PTR kFlushTimer = 1;
constexpr UINT kFlushWaitMs = 1500;

enum class Ending { Exit, Relaunch };

class MainWindow;

// The shell services of the window: its controls, file dialogs, exit and relaunch, the updater.
class WindowServices : public ShellServices {
public:
    WindowServices(App& app, MainWindow& window) : m_app(app), m_window(window) {}
    void call(const std::string& name, const Json& args, Reply reply) override;

private:
    App& m_app;
    MainWindow& m_window;
};

class MainWindow {
public:
    // `start_hidden`: started with the user's session, the window waits in the tray when there is one.
    MainWindow(App& app, Dispatcher& dispatcher, AssetStore assets, std::unique_ptr<WebView2Loader> loader,
               bool start_hidden)
        : m_app(app),
          m_dispatcher(dispatcher),
          m_assets(assets),
          m_loader(std::move(loader)),
          m_services(app, *this),
          m_start_hidden(start_hidden) {}

    // Runs the window until it closes. False when WebView2 failed to start (`why` says how).
    bool run(std::string& why);
    Ending ending() const { return m_ending; }
    int exit_code() const { return m_exit_code; }

    // Any thread: runs `fn` on the UI thread; dropped once the window is gone.
    void on_ui(std::function<void()> fn) {
        auto* task = new std::function<void()>(std::move(fn));
        if (!m_hwnd || !::PostMessageW(m_hwnd, kRunOnUi, 0, reinterpret_cast<LPARAM>(task))) delete task;
    }
    void bring_forward() {
        if (!::IsWindowVisible(m_hwnd)) ::ShowWindow(m_hwnd, SW_SHOW);
        if (::IsIconic(m_hwnd)) ::ShowWindow(m_hwnd, SW_RESTORE);
        ::SetForegroundWindow(m_hwnd);
    }
    // Ends the program, also while a tray would otherwise keep it.
    void quit(int code, Ending ending) {
        m_exit_code = code;
        m_ending = ending;
        m_quitting = true;
        ::PostMessageW(m_hwnd, WM_CLOSE, 0, 0);
    }
    HWND hwnd() const { return m_hwnd; }
    App& app() { return m_app; }
    TrayIcon* tray() { return m_tray.get(); }

private:
    static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);
    void layout();
    void fail(const std::string& why);
    void start_tray(HICON icon);

    App& m_app;
    Dispatcher& m_dispatcher;
    AssetStore m_assets;
    std::unique_ptr<WebView2Loader> m_loader;
    WindowServices m_services;
    std::unique_ptr<WindowView> m_view;
    std::unique_ptr<TrayIcon> m_tray;
    bool m_start_hidden = false;
    bool m_quitting = false;
    HWND m_hwnd = nullptr;
    bool m_maximized = false;
    bool m_flushed = false;
    bool m_failed = false;
    std::string m_failure;
    Ending m_ending = Ending::Exit;
    int m_exit_code = 0;
};

void WindowServices::call(const std::string& name, const Json& args, Reply reply) {
    if (name.starts_with("updater.") && updater_service(m_app, name, args, reply)) return;
    // Sessions read messages on workers; the window belongs to the UI thread.
    m_window.on_ui([this, name, args, reply = std::move(reply)]() mutable {
        HWND hwnd = m_window.hwnd();
        if (name == "window.minimize") {
            ::ShowWindow(hwnd, SW_MINIMIZE);
        } else if (name == "window.toggleMaximize") {
            ::ShowWindow(hwnd, ::IsZoomed(hwnd) ? SW_RESTORE : SW_MAXIMIZE);
        } else if (name == "window.isMaximized") {
            return reply(Json(bool(::IsZoomed(hwnd))));
        } else if (name == "window.close") {
            ::PostMessageW(hwnd, WM_CLOSE, 0, 0);
        } else if (name == "tray.state") {
            TrayIcon* tray = m_window.tray();
            return reply(Json{{"supported", true}, {"available", tray && tray->available()}});
        } else if (name == "tray.setRemote") {
            if (TrayIcon* tray = m_window.tray(); tray && args.contains("text") && args["text"].is_string())
                tray->set_remote_state(args["text"].get<std::string>().substr(0, 200));
        } else if (name == "window.startDragging") {
            // The press the Page saw is still down: the system moves the window from here on.
            ::ReleaseCapture();
            ::SendMessageW(hwnd, WM_NCLBUTTONDOWN, HTCAPTION, 0);
        } else if (name == "dialog.open" || name == "dialog.save") {
            return reply(show_file_dialog(hwnd, name == "dialog.save", args));
        } else if (name == "process.exit" || name == "process.relaunch") {
            int code = 0;
            if (auto c = args.find("code"); c != args.end() && c->is_number_integer()) code = c->get<int>();
            reply(Json(nullptr));
            return m_window.quit(code, name == "process.exit" ? Ending::Exit : Ending::Relaunch);
        } else {
            return reply(std::unexpected("unknown shell service: " + name));
        }
        reply(Json(nullptr));
    });
}

bool MainWindow::run(std::string& why) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = window_proc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    wc.hIcon = ::LoadIconW(wc.hInstance, MAKEINTRESOURCEW(1));
    wc.hbrBackground = ::CreateSolidBrush(RGB(0x16, 0x18, 0x1d));
    wc.lpszClassName = kWindowClass;
    ::RegisterClassExW(&wc);

    // The first frame on the monitor the pointer is on, at that monitor's scale.
    POINT pointer{};
    ::GetCursorPos(&pointer);
    HMONITOR monitor = ::MonitorFromPoint(pointer, MONITOR_DEFAULTTOPRIMARY);
    MONITORINFO info{.cbSize = sizeof(MONITORINFO)};
    ::GetMonitorInfoW(monitor, &info);
    UINT dpi_x = 96, dpi_y = 96;
    using GetDpi = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
    if (HMODULE shcore = ::LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32))
        if (auto get = reinterpret_cast<GetDpi>(reinterpret_cast<void*>(::GetProcAddress(shcore, "GetDpiForMonitor"))))
            get(monitor, 0, &dpi_x, &dpi_y);
    const RECT& w = info.rcWork;
    FrameRect frame = initial_frame({w.left, w.top, w.right - w.left, w.bottom - w.top}, dpi_x);

    m_hwnd = ::CreateWindowExW(WS_EX_APPWINDOW, kWindowClass, L"Quvera", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, frame.x,
                               frame.y, frame.width, frame.height, nullptr, nullptr, wc.hInstance, this);
    if (!m_hwnd) {
        why = "cannot create the window (Windows error " + std::to_string(::GetLastError()) + ")";
        return true;  // not WebView2's failure: the program ends with the error
    }
    m_view = std::make_unique<WindowView>(
        m_app, m_dispatcher, m_services, m_assets,
        WindowView::Hooks{.on_ui = [this](std::function<void()> fn) { on_ui(std::move(fn)); },
                          .failed = [this](const std::string& w) { fail(w); },
                          .ready = [this] { m_app.run_setup(); }});

    // The Page's storage lives in the user's own local data folder and survives restarts.
    auto local = platform::win::known_folder(FOLDERID_LocalAppData, L"LOCALAPPDATA");
    std::filesystem::path data = local ? *local / kAppId / "webview" : std::filesystem::path();
    HRESULT hr = com::with_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
        [this](HRESULT result, ICoreWebView2Environment* environment) -> HRESULT {
            if (FAILED(result) || !environment) {
                char code[16];
                std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
                fail(std::string("WebView2 运行时无法启动，错误 ") + code);
                return S_OK;
            }
            m_view->create(m_hwnd, environment);
            return S_OK;
        },
        [&](auto* handler) { return m_loader->create_environment(data.wstring(), nullptr, handler); });
    if (FAILED(hr)) {
        fail("WebView2 运行时无法启动");
    } else {
        start_tray(wc.hIcon);
        if (!m_start_hidden || !m_tray->available()) ::ShowWindow(m_hwnd, SW_SHOW);
    }

    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    m_view.reset();
    m_hwnd = nullptr;
    why = m_failure;
    return !m_failed;
}

void MainWindow::fail(const std::string& why) {
    m_failed = true;
    m_failure = why;
    m_flushed = true;
    if (m_hwnd) ::DestroyWindow(m_hwnd);
}

void MainWindow::start_tray(HICON icon) {
    m_tray = std::make_unique<TrayIcon>(
        TrayIcon::Actions{
            .open = [this] { bring_forward(); },
            .new_task =
                [this] {
                    bring_forward();
                    m_app.emit("tray://new-task", Json::object());
                },
            .quit = [this] { quit(0, Ending::Exit); },
            // A taskbar that goes away must not take the only way back to a hidden window with it.
            .availability =
                [this](bool available) {
                    if (!available && !::IsWindowVisible(m_hwnd)) bring_forward();
                },
        },
        icon);
}

void MainWindow::layout() {
    if (!m_view) return;
    RECT client;
    ::GetClientRect(m_hwnd, &client);
    // The web view leaves the resize band free, so the window itself sees the pointer there.
    int band = resize_band(platform::win::dpi_for_window(m_hwnd), m_maximized);
    ::InflateRect(&client, -band, -band);
    m_view->set_bounds(client);
}

LRESULT CALLBACK MainWindow::window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
        auto* self = static_cast<MainWindow*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
        self->m_hwnd = hwnd;
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<MainWindow*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    return self ? self->handle(msg, wp, lp) : ::DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT MainWindow::handle(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case kRunOnUi: {
            std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lp));
            (*task)();
            return 0;
        }
        case WM_NCCALCSIZE:
            if (wp) {
                // No system frame: the whole window is client area. Maximised, the system puts
                // the frame off the screen's edge; the client stays on it.
                if (::IsZoomed(m_hwnd)) {
                    auto* params = reinterpret_cast<NCCALCSIZE_PARAMS*>(lp);
                    UINT dpi = platform::win::dpi_for_window(m_hwnd);
                    int fx = platform::win::system_metrics_for_dpi(SM_CXFRAME, dpi) +
                             platform::win::system_metrics_for_dpi(SM_CXPADDEDBORDER, dpi);
                    int fy = platform::win::system_metrics_for_dpi(SM_CYFRAME, dpi) +
                             platform::win::system_metrics_for_dpi(SM_CXPADDEDBORDER, dpi);
                    ::InflateRect(&params->rgrc[0], -fx, -fy);
                }
                return 0;
            }
            break;
        case WM_NCHITTEST: {
            POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
            ::ScreenToClient(m_hwnd, &p);
            RECT client;
            ::GetClientRect(m_hwnd, &client);
            switch (frame_area(p.x, p.y, client.right, client.bottom,
                               resize_band(platform::win::dpi_for_window(m_hwnd), ::IsZoomed(m_hwnd)))) {
                case FrameArea::Left: return HTLEFT;
                case FrameArea::Right: return HTRIGHT;
                case FrameArea::Top: return HTTOP;
                case FrameArea::Bottom: return HTBOTTOM;
                case FrameArea::TopLeft: return HTTOPLEFT;
                case FrameArea::TopRight: return HTTOPRIGHT;
                case FrameArea::BottomLeft: return HTBOTTOMLEFT;
                case FrameArea::BottomRight: return HTBOTTOMRIGHT;
                case FrameArea::Client: return HTCLIENT;
            }
            return HTCLIENT;
        }
        case WM_GETMINMAXINFO: {
            auto* info = reinterpret_cast<MINMAXINFO*>(lp);
            FrameSize min = minimum_frame(m_hwnd ? platform::win::dpi_for_window(m_hwnd) : 96);
            info->ptMinTrackSize = {min.width, min.height};
            return 0;
        }
        case WM_DPICHANGED: {
            const RECT* suggested = reinterpret_cast<const RECT*>(lp);
            ::SetWindowPos(m_hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                           suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_SIZE: {
            m_maximized = wp == SIZE_MAXIMIZED;
            layout();
            if (wp != SIZE_MINIMIZED) m_app.emit("window://resized", Json{{"maximized", m_maximized}});
            return 0;
        }
        case WM_SETFOCUS:
            if (m_view) m_view->focus();
            return 0;
        case WM_CLOSE:
            // With an icon in the tray, closing only hides the window: the relays and running
            // turns go on. The first time says where the program went.
            if (!m_quitting && !m_failed && m_tray && m_tray->available()) {
                ::ShowWindow(m_hwnd, SW_HIDE);
                if (claim_first_tray_notice(platform::user_data_home() / kAppId))
                    m_tray->notify(kTrayNoticeTitle, kTrayNoticeBody);
                return 0;
            }
            // The Page writes its state out first; a Page that does not answer is not waited for long.
            if (!m_flushed && m_view) {
                m_flushed = true;
                ::SetTimer(m_hwnd, kFlushTimer, kFlushWaitMs, nullptr);
                m_view->flush_page([this] {
                    if (m_hwnd) ::DestroyWindow(m_hwnd);
                });
                return 0;
            }
            ::DestroyWindow(m_hwnd);
            return 0;
        case WM_TIMER:
            if (wp == kFlushTimer) {
                ::DestroyWindow(m_hwnd);
                return 0;
            }
            break;
        case WM_DESTROY:
            m_tray.reset();
            m_view.reset();
            ::PostQuitMessage(0);
            return 0;
    }
    return ::DefWindowProcW(m_hwnd, msg, wp, lp);
}

// Browser mode for a machine without WebView2: the Page opens in the user's browser, and a
// later launch opens it there again instead of starting a second program.
// Whether no start with the session has said yet that the Page opens in the browser; notes that
// one has. Where nothing can be noted, every such start says it.
bool first_quiet_start() {
    auto dir = platform::private_folder(kAppId);
    if (!dir) return true;
    HANDLE marker = ::CreateFileW((*dir / L"browser-mode-noticed").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (marker == INVALID_HANDLE_VALUE) return ::GetLastError() != ERROR_FILE_EXISTS;
    ::CloseHandle(marker);
    return true;
}

int run_in_browser(App& app, Dispatcher& dispatcher, AssetStore assets, const LaunchOptions& options,
                   platform::InstanceLock* lock, const std::string& notice, std::string& error) {
    std::fprintf(stderr, "%s\n", notice.c_str());
    // Started with the session (--tray), the program runs on quietly: the notice is shown at the
    // first such start only, and the Page opens when the user starts the program.
    if (!options.tray || first_quiet_start()) {
        std::thread([text = widen(notice)] {
            ::MessageBoxW(nullptr, text.c_str(), L"Quvera", MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND);
        }).detach();
    }
    return run_browser_mode(app, dispatcher, assets, options, error,
                            [lock, tray = options.tray](const std::string& url) {
                                auto open = [url] {
                                    if (auto opened = platform::open_url(url); !opened)
                                        std::fprintf(stderr, "[window] cannot open the browser (%s, error %d)\n",
                                                     opened.error().call.c_str(), opened.error().code);
                                };
                                if (!tray) open();
                                if (lock) lock->on_knock(open);
                            });
}

}  // namespace

// Windows always has a desktop to open a window on.
bool has_display() { return true; }

int run_window(App& app, Dispatcher& dispatcher, AssetStore assets, const LaunchOptions& options, std::string& error) {
    platform::win::set_process_dpi_awareness();
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // Process-lifetime: the knock handler runs on the lock's thread until the process ends.
    std::unique_ptr<platform::InstanceLock> lock;
    if (!options.automation) {
        auto dir = platform::InstanceLock::default_dir();
        auto taken =
            dir ? platform::InstanceLock::acquire(*dir, kAppId)
                : std::expected<std::unique_ptr<platform::InstanceLock>, std::string>(std::unexpected(dir.error()));
        if (!taken)
            std::fprintf(stderr, "[window] single-instance lock unavailable: %s\n", taken.error().c_str());
        else if (!*taken)
            return 0;  // the running instance shows itself
        else
            lock = std::move(*taken);
    }

    auto runtime = find_webview2_runtime(webview2_loader_path());
    ShellChoice choice = choose_shell(runtime);
    if (!choice.window) return run_in_browser(app, dispatcher, assets, options, lock.release(), choice.notice, error);

    // Started from the Start menu or Explorer, the program got a console of its own, which only
    // the window should be seen beside; a console it shares with a command line stays.
    DWORD console_users[2];
    if (::GetConsoleProcessList(console_users, 2) == 1) ::FreeConsole();

    auto loader = WebView2Loader::load(webview2_loader_path());
    auto* window = new MainWindow(app, dispatcher, assets, std::move(*loader), options.tray);
    if (lock) lock->on_knock([window] { window->on_ui([window] { window->bring_forward(); }); });
    std::string why;
    if (!window->run(why)) {
        // The runtime was found but would not start: the user still gets the Page.
        return run_in_browser(app, dispatcher, assets, options, lock.release(),
                              choose_shell(std::unexpected(why)).notice, error);
    }
    if (!why.empty()) {
        error = why;
        return 1;
    }
    if (window->ending() == Ending::Relaunch) {
        lock.reset();  // the new program takes the lock
        relaunch_self();
        error = "relaunch failed";
        return 1;
    }
    return window->exit_code();
}

}  // namespace qv
