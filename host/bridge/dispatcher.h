#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bridge/args.h"
#include "bridge/json.h"

namespace qv {

class App;

using Handler = std::function<Result(const Args&, App&)>;

// Each domain adds its handlers here; a catalogue command without a handler answers
// as unknown rather than with a made-up result.
class CommandTable {
public:
    void add(std::string_view name, Handler handler);
    const Handler* find(std::string_view name) const;
    std::vector<std::string_view> names() const;

private:
    std::unordered_map<std::string, Handler> m_handlers;
};

// Called exactly once with the command's reply, possibly from a worker thread.
using Reply = std::function<void(Result)>;

class Dispatcher {
public:
    Dispatcher(App& app, CommandTable table) : m_app(app), m_table(std::move(table)) {}

    // Sync commands reply before this returns; async ones reply from the task runtime.
    // The argument values are moved to the handler: pass `args` as an rvalue and a large
    // or deeply nested argument is never copied.
    void dispatch(std::string_view name, Json args, Reply reply);

private:
    App& m_app;
    CommandTable m_table;
};

// Builds the table with the handlers of every domain.
CommandTable all_commands();

}  // namespace qv
