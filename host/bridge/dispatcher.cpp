#include "bridge/dispatcher.h"

#include <cstdio>
#include <cstdlib>
#include <algorithm>

#include "app/app.h"

namespace qv {

void CommandTable::add(std::string_view name, Handler handler) {
    // A misspelt name stops the program at registration, since dispatch could never reach such a
    // handler.
    if (!find_command(name)) {
        std::fprintf(stderr, "handler for %.*s is not in the command catalogue\n", int(name.size()), name.data());
        std::abort();
    }
    m_handlers[std::string(name)] = std::move(handler);
}

const Handler* CommandTable::find(std::string_view name) const {
    auto it = m_handlers.find(std::string(name));
    return it == m_handlers.end() ? nullptr : &it->second;
}

std::vector<std::string_view> CommandTable::names() const {
    std::vector<std::string_view> out;
    for (const auto& [name, _] : m_handlers) out.push_back(name);
    return out;
}

namespace {

Result run_guarded(const Handler& handler, const Args& args, App& app) {
    try {
        return handler(args, app);
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    } catch (...) {
        return std::unexpected(std::string("unknown failure"));
    }
}

// Commands that read what an earlier one wrote, or whose lines must land in the order sent,
// in groups that never wait for one another: a credential store waiting on an unlock prompt
// holds up neither the stores nor the clipboard. A later schedules file or alarm must never be
// overtaken by an earlier one.
int ordered_group(std::string_view name) {
    static const std::pair<std::string_view, int> kGroups[] = {
        {"settings_load", 0},   {"settings_save", 0},  {"run_events_append", 0},  {"run_events_load", 0},
        {"memory_append", 0},   {"memory_load", 0},    {"memory_manual_load", 0}, {"memory_manual_save", 0},
        {"dbg_log", 0},         {"schedules_load", 0}, {"schedules_save", 0},     {"schedule_wake", 0},
        {"credential_set", 1},  {"credential_get", 1}, {"credential_delete", 1},  {"clipboard_read", 2},
        {"clipboard_write", 2},
    };
    // The history has one writer: its commands run one at a time, in the order sent.
    if (name.starts_with("history_")) return 3;
    auto it = std::ranges::find(kGroups, name, &std::pair<std::string_view, int>::first);
    return it == std::end(kGroups) ? -1 : it->second;
}

}  // namespace

Dispatcher::Dispatcher(App& app, CommandTable table)
    : m_app(app),
      m_table(std::move(table)),
      m_ordered{Strand(app.runtime()), Strand(app.runtime()), Strand(app.runtime()), Strand(app.runtime())} {}

void Dispatcher::dispatch(std::string_view name, Json args, Reply reply) {
    const CommandSpec* spec = find_command(name);
    const Handler* handler = spec ? m_table.find(name) : nullptr;
    auto job = [this, spec, handler, name = std::string(name), args = std::move(args),
                reply = std::move(reply)]() mutable {
        if (!handler) return reply(std::unexpected("Command " + name + " not found"));
        auto parsed = extract_args(*spec, std::move(args));
        if (!parsed) return reply(std::unexpected(parsed.error()));
        reply(run_guarded(*handler, *parsed, m_app));
    };
    int group = handler ? ordered_group(name) : -1;
    if (group >= 0)
        m_ordered[size_t(group)].post(std::move(job));
    else
        m_app.runtime().spawn(std::move(job));
}

}  // namespace qv
