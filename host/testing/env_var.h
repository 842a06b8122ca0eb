#pragma once
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/program.h"

namespace qv::test {

// Sets (or, with nullopt, removes) an environment variable until the object ends, then
// puts back what was there.
class EnvVar {
public:
    EnvVar(const char* name, std::optional<std::string> value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        if (value)
            platform::set_environment(name, *value);
        else
            platform::remove_environment(name);
    }
    ~EnvVar() {
        if (m_old)
            platform::set_environment(m_name, *m_old);
        else
            platform::remove_environment(m_name);
    }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

}  // namespace qv::test
