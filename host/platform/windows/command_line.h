#pragma once
#include <string>
#include <string_view>

namespace qv::platform::win {

// Quotes one argument so that the child's C runtime (CommandLineToArgvW alike) reads it
// back exactly: backslashes count only where they precede a quote.
inline void append_quoted(std::wstring& line, std::wstring_view arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
        line += arg;
        return;
    }
    line.push_back(L'"');
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"')
            line.append(backslashes * 2 + 1, L'\\');
        else
            line.append(backslashes, L'\\');
        backslashes = 0;
        line.push_back(c);
    }
    // The closing quote follows: backslashes before it are doubled so it stays a quote.
    line.append(backslashes * 2, L'\\');
    line.push_back(L'"');
}

}  // namespace qv::platform::win
