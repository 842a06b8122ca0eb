#pragma once
#include <functional>
#include <string>

#include "webview/shell_session.h"

namespace qv {

class App;
class Dispatcher;
class MainWindow;
class Tray;

enum class Ending { Exit, Relaunch };

// The shell services only the desktop window offers: window controls, native file
// dialogs, the tray icon, exit and relaunch. Callable from any thread: the work itself touches GTK, so it is
// always done on the UI thread.
class WindowServices : public ShellServices {
public:
    using Quit = std::function<void(int code, Ending ending)>;
    WindowServices(App& app, MainWindow& window, Dispatcher& dispatcher, Quit quit)
        : m_app(app), m_window(window), m_dispatcher(dispatcher), m_quit(std::move(quit)) {}

    void call(const std::string& name, const Json& args, Reply reply) override;
    // The tray icon, once there is one (none without a session bus).
    void set_tray(Tray* tray) { m_tray = tray; }

private:
    void call_on_ui(const std::string& name, const Json& args, Reply reply);
    void log(const std::string& line);

    App& m_app;
    MainWindow& m_window;
    Dispatcher& m_dispatcher;
    Quit m_quit;
    Tray* m_tray = nullptr;
};

}  // namespace qv
