#pragma once
#include <functional>
#include <string>

#include "webview/shell_session.h"

namespace qv {

class App;
class Dispatcher;
class MainWindow;

enum class Ending { Exit, Relaunch };

// The shell services only the desktop window offers: window controls, native file
// dialogs, exit and relaunch. Callable from any thread: the work itself touches GTK, so it is
// always done on the UI thread.
class WindowServices : public ShellServices {
public:
    using Quit = std::function<void(int code, Ending ending)>;
    WindowServices(App& app, MainWindow& window, Dispatcher& dispatcher, Quit quit)
        : m_app(app), m_window(window), m_dispatcher(dispatcher), m_quit(std::move(quit)) {}

    void call(const std::string& name, const Json& args, Reply reply) override;

private:
    void call_on_ui(const std::string& name, const Json& args, Reply reply);
    void log(const std::string& line);

    App& m_app;
    MainWindow& m_window;
    Dispatcher& m_dispatcher;
    Quit m_quit;
};

}  // namespace qv
