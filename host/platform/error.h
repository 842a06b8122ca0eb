#pragma once
#include <cerrno>
#include <expected>
#include <ostream>
#include <string>
#include <string_view>

namespace qv::platform {

// What kind of failure: the system's own code, or a condition the system has no code for.
enum class Fault {
    System,        // `code` is the system's error number
    NoDisplay,     // no graphical session to act on
    NoService,     // a service the call needs does not run (the Secret Service)
    TimedOut,      // the other side did not answer in time
    Unsupported,   // the system lacks what the call needs (the XTest extension, a key for a character)
    Refused,       // the other side said no (an event it rejected, a folder that is not ours)
    Empty,         // nothing of the kind asked for is there (no text on the clipboard)
    NotDecodable,  // the data is not what it should be (a file that is no picture)
    TooLarge,      // more than is sensible to handle
    NoData,        // data the call needs is not installed (text-recognition languages)
};

// One failure of the platform layer: the call that failed and why, in terms of the system.
// The layers above turn it into words for the user, once (`wire_error` at the bridge); the
// platform layer itself never writes those words.
struct Error {
    Fault fault = Fault::System;
    int code = 0;        // the system's error number, for Fault::System
    std::string call;    // the call that failed: "open", "XTestFakeMotionEvent", "secret_password_store"
    std::string detail;  // what the other side said beyond a code, when it said more

    static Error system(std::string call, int code = errno) { return {Fault::System, code, std::move(call), {}}; }
    static Error of(Fault fault, std::string call, std::string detail = {}) {
        return {fault, 0, std::move(call), std::move(detail)};
    }
    bool operator==(const Error&) const = default;
};

// The system's own words for one of its error codes (errno here, a Win32 code on Windows),
// in the user's language where the system has it.
std::string system_error_text(int code);

// The words for an error code of the standard library or of Asio. Codes of the system's own
// category are put into words by system_error_text: the libraries' message() gives them in the
// ANSI code page on Windows (GBK bytes inside UTF-8 text in code page 936).
template <typename Code>
std::string error_code_text(const Code& ec) {
    if (std::string_view(ec.category().name()) == "system") return system_error_text(ec.value());
    return ec.message();
}

// For logs and test messages.
inline std::ostream& operator<<(std::ostream& out, const Error& e) {
    out << e.call << " failed (fault " << int(e.fault) << ", code " << e.code << ")";
    if (!e.detail.empty()) out << ": " << e.detail;
    return out;
}

template <typename T = void>
using Outcome = std::expected<T, Error>;

// The failure as an unexpected value: `return fail("open");` right after the call.
inline std::unexpected<Error> fail(std::string call, int code = errno) {
    return std::unexpected(Error::system(std::move(call), code));
}
inline std::unexpected<Error> fail(Fault fault, std::string call, std::string detail = {}) {
    return std::unexpected(Error::of(fault, std::move(call), std::move(detail)));
}

}  // namespace qv::platform
