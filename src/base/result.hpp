#pragma once
// Failures are values. Inside the code a failure keeps what happened: the
// errno (or a library's code) and the step that failed, as an `Error`. At the
// edge (a page's answer, a dialog, a log line) it becomes text once, and a
// `Result` carries that text.
#include <cerrno>
#include <expected>
#include <string>
#include <system_error>
#include <utility>

namespace base {

// A failure as the code sees it.
struct Error {
    int code = 0;      // errno; 0 where the failure has no OS code
    std::string step;  // what was being done: "open", "read entry", ...
};

// A value or the Error of the step that failed.
template <class T = void>
using Sys = std::expected<T, Error>;

inline std::unexpected<Error> sys_fail(std::string step, int code = errno) {
    return std::unexpected<Error>(Error{code, std::move(step)});
}

// A value or the text that the caller (and in the end the page or a log
// line) sees.
template <class T = void>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected<std::string>(std::move(text)); }

// "{description} (os error {number})", the form every OS error takes in our texts.
std::string os_error_text(int err);
inline std::string last_os_error() { return os_error_text(errno); }
std::string error_code_text(const std::error_code& ec);

// The text of an Error: its OS error's text.
inline std::string text(const Error& e) { return os_error_text(e.code); }

} // namespace base

// Early return of the error of a failing step; yields the value otherwise.
#define TRY(...)                                                                  \
    ({                                                                            \
        auto&& try_result_ = (__VA_ARGS__);                                       \
        if (!try_result_) return std::unexpected(std::move(try_result_).error()); \
        std::move(try_result_).value();                                           \
    })
