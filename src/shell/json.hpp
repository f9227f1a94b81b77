#pragma once
// The JSON reader and writer of the shell.
//
// The reader keeps what record readers need to apply strict rules: object
// members in order with repeated keys kept, and numbers by their kind
// (non-negative integer, negative integer, "-0" among them, or anything with
// a fraction, an exponent or out of the 64-bit range). Text must be valid UTF-8 and
// hold exactly one value with JSON white space around it, nested at most
// max_depth arrays and objects deep.
#include "base/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace shell::json {

struct Value;
struct Member;

// How deep arrays and objects may nest in text the reader accepts.
inline constexpr std::size_t max_depth = 512;

struct Value {
    enum class Kind { null, boolean, unsigned_int, negative_int, floating, string, array, object };
    Kind kind = Kind::null;
    bool boolean = false;
    std::uint64_t unsigned_int = 0;
    std::int64_t negative_int = 0;
    double floating = 0;
    std::string string;
    std::vector<Value> array;
    std::vector<Member> object;

    bool is_string() const { return kind == Kind::string; }
    bool is_object() const { return kind == Kind::object; }
    bool is_array() const { return kind == Kind::array; }
    bool is_null() const { return kind == Kind::null; }

    Value() = default;
    Value(const Value&) = default;
    Value(Value&&) noexcept = default;
    Value& operator=(const Value&) = default;
    Value& operator=(Value&&) noexcept = default;
    // Frees nested values from a list of its own instead of one call per
    // level, so no depth of nesting can run the thread out of stack.
    ~Value();
};

struct Member {
    std::string key;
    Value value;
};

// Parses exactly one JSON value; the error text is the reader's reason.
base::Result<Value> parse(std::string_view text);

// How the reader names a value's type in its reasons, e.g. `string "60"`,
// `integer \`-1\``, `floating point \`1.5\``, `null`, `map`, `sequence`.
std::string unexpected_text(const Value& v);

// Reads a member as an unsigned 64-bit integer; the error is the reader's reason.
base::Result<std::uint64_t> as_u64(const Value& v);
base::Result<std::string> as_string(const Value& v);
base::Result<bool> as_bool(const Value& v);

// A JSON string with only the quotation mark, the backslash and the control
// characters below U+0020 escaped; everything else is written as it is.
std::string quote(std::string_view text);
void append_quoted(std::string& out, std::string_view text);

// Compact JSON text of a parsed value (member order kept).
std::string dump(const Value& v);

// Rust-style debug form of a text: in double quotes, with \", \\, \n, \r, \t,
// \0 and other control characters escaped.
std::string debug_quote(std::string_view text);

} // namespace shell::json
