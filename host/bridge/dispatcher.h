#pragma once
#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/strand.h"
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

// Called exactly once with the command's reply, from a worker thread.
using Reply = std::function<void(Result)>;

// Every command runs on the task runtime, never on the caller's thread: the caller is a
// transport, and in the window that is the UI thread. Commands whose order the Page relies
// on (the stores, settings, the log, the credential store, the clipboard) run one after
// another in arrival order; everything else runs side by side.
class Dispatcher {
public:
    Dispatcher(App& app, CommandTable table);

    // Returns at once; `reply` is called later from a worker (argument errors included).
    // The argument values are moved to the handler: a large or deeply nested argument is
    // never copied.
    void dispatch(std::string_view name, Json args, Reply reply);

private:
    App& m_app;
    CommandTable m_table;
    std::array<Strand, 4> m_ordered;
};

// Builds the table with the handlers of every domain.
CommandTable all_commands();

}  // namespace qv
