#pragma once
// Failures are values: a Result carries either the value or the error text
// that the caller (and in the end the page or a log line) sees.
#include <cerrno>
#include <expected>
#include <string>
#include <system_error>

namespace shell {

template <class T = void>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected<std::string>(std::move(text)); }

// "{description} (os error {number})", the form every OS error takes in our texts.
std::string os_error_text(int err);
inline std::string last_os_error() { return os_error_text(errno); }
std::string error_code_text(const std::error_code& ec);

} // namespace shell

// Early return of the error text of a failing step; yields the value otherwise.
#define TRY(...)                                                                  \
    ({                                                                            \
        auto&& try_result_ = (__VA_ARGS__);                                       \
        if (!try_result_) return std::unexpected(std::move(try_result_).error()); \
        std::move(try_result_).value();                                           \
    })
