#include "platform/text.h"

#include <windows.h>

#include "platform/windows/wide.h"

namespace qv::platform {

// The invariant locale lower-cases the same way for every user, so a search finds the
// same names whatever language Windows speaks (no Turkish dotless i surprises).
std::string to_lower(std::string_view utf8) {
    std::wstring wide = win::widen(utf8);
    if (wide.empty()) return {};
    int n = ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, wide.data(), int(wide.size()), nullptr, 0, nullptr,
                            nullptr, 0);
    if (n <= 0) return std::string(utf8);
    std::wstring lowered(size_t(n), L'\0');
    n = ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, wide.data(), int(wide.size()), lowered.data(), n,
                        nullptr, nullptr, 0);
    if (n <= 0) return std::string(utf8);
    lowered.resize(size_t(n));
    return win::narrow(lowered);
}

}  // namespace qv::platform
