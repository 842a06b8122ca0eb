#pragma once
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "bridge/json.h"

namespace qv {

// What the Page asks of a native file dialog, checked and put in the form the system's
// dialogs take. Filters are (name, "*.png;*.jpg").
struct DialogOptions {
    bool save = false;
    bool multiple = false;
    bool directory = false;
    std::string title;
    std::string default_path;
    std::vector<std::pair<std::string, std::string>> filters;
};

std::expected<DialogOptions, std::string> read_dialog_options(bool save, const Json& args);

// The answer the Page expects: null when cancelled, a list when it asked for several, else one path.
Json dialog_answer(const DialogOptions& options, const std::vector<std::string>& chosen);

}  // namespace qv
