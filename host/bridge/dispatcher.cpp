#include "bridge/dispatcher.h"

#include <cstdio>
#include <cstdlib>

#include "app/app.h"

namespace qv {

void CommandTable::add(std::string_view name, Handler handler) {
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

}  // namespace

void Dispatcher::dispatch(std::string_view name, Json args, Reply reply) {
    const CommandSpec* spec = find_command(name);
    const Handler* handler = spec ? m_table.find(name) : nullptr;
    if (!handler) {
        reply(std::unexpected("Command " + std::string(name) + " not found"));
        return;
    }
    auto parsed = extract_args(*spec, std::move(args));
    if (!parsed) {
        reply(std::unexpected(parsed.error()));
        return;
    }
    if (spec->runs == Runs::Sync) {
        reply(run_guarded(*handler, *parsed, m_app));
        return;
    }
    m_app.runtime().spawn([handler, args = std::move(*parsed), reply = std::move(reply), this]() {
        reply(run_guarded(*handler, args, m_app));
    });
}

}  // namespace qv
