#pragma once
// The common shape of the two files' JSON forms: a record is a fixed list of
// fields, read from an object (or an array in field order) and written as an
// object with its keys in field order. Header-only, so that the pure readers
// need nothing but the JSON reader.
#include "shell/json.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zanfer_hmis_lib::config::record_json {

namespace json = shell::json;

// The most bytes a command stores in one text value.
inline constexpr std::size_t max_text_bytes = 65536;
// The writer escapes a control character as six bytes ("\u0001"), the most any byte becomes.
inline constexpr std::size_t max_escaped_bytes = 6;

template <class Record>
struct Field {
    std::string_view key;
    bool (*read)(Record&, const json::Value&);      // false: wrong type or value
    void (*write)(const Record&, std::string& out); // appends the JSON value
    std::size_t longest;                            // the most bytes `write` appends within the value bounds
};

inline bool read_text(std::string& out, const json::Value& v) {
    if (!v.is_string()) return false;
    out = v.string;
    return true;
}

inline bool read_u64(std::uint64_t& out, const json::Value& v) {
    if (v.kind != json::Value::Kind::unsigned_int) return false;
    out = v.unsigned_int;
    return true;
}

inline bool read_bool(bool& out, const json::Value& v) {
    if (v.kind != json::Value::Kind::boolean) return false;
    out = v.boolean;
    return true;
}

template <class Record, std::string Record::*member>
constexpr Field<Record> text_field(std::string_view key) {
    return {key, [](Record& r, const json::Value& v) { return read_text(r.*member, v); },
            [](const Record& r, std::string& out) { json::append_quoted(out, r.*member); },
            2 + max_escaped_bytes * max_text_bytes};
}

template <class Record, std::uint64_t Record::*member>
constexpr Field<Record> u64_field(std::string_view key) {
    return {key, [](Record& r, const json::Value& v) { return read_u64(r.*member, v); },
            [](const Record& r, std::string& out) { out += std::to_string(r.*member); }, 20}; // 18446744073709551615
}

template <class Record, bool Record::*member>
constexpr Field<Record> bool_field(std::string_view key) {
    return {key, [](Record& r, const json::Value& v) { return read_bool(r.*member, v); },
            [](const Record& r, std::string& out) { out += r.*member ? "true" : "false"; }, 5};
}

// Fills `record` from an object: keys exact, unknown keys skipped, each known
// key at most once, the first `required` fields present. An array gives the
// values in field order, between `required` and all of them.
template <class Record, std::size_t N>
bool read_fields(Record& record, const json::Value& value, const std::array<Field<Record>, N>& fields,
                 std::size_t required) {
    if (value.is_array()) {
        if (value.array.size() < required || value.array.size() > N) return false;
        for (std::size_t i = 0; i < value.array.size(); ++i)
            if (!fields[i].read(record, value.array[i])) return false;
        return true;
    }
    if (!value.is_object()) return false;
    std::array<bool, N> seen{};
    for (const auto& member : value.object) {
        for (std::size_t i = 0; i < N; ++i) {
            if (member.key != fields[i].key) continue;
            if (seen[i] || !fields[i].read(record, member.value)) return false;
            seen[i] = true;
            break;
        }
    }
    for (std::size_t i = 0; i < required; ++i)
        if (!seen[i]) return false;
    return true;
}

// A record from one JSON text; nullopt for any text that breaks the rules.
template <class Record, std::size_t N>
std::optional<Record> read_record(std::string_view text, const std::array<Field<Record>, N>& fields,
                                  std::size_t required) {
    auto value = json::parse(text);
    if (!value) return std::nullopt;
    Record record;
    if (!read_fields(record, *value, fields, required)) return std::nullopt;
    return record;
}

// The indented form: two-space indent, no line feed after the closing brace;
// the compact form: no white space at all.
template <class Record, std::size_t N>
std::string write_fields(const Record& record, const std::array<Field<Record>, N>& fields, bool indented) {
    std::string out = "{";
    for (std::size_t i = 0; i < N; ++i) {
        if (i) out += ',';
        if (indented) out += "\n  ";
        json::append_quoted(out, fields[i].key);
        out += indented ? ": " : ":";
        fields[i].write(record, out);
    }
    if (indented) out += '\n';
    out += '}';
    return out;
}

// The most bytes write_fields can give for a record within the value bounds:
// the indented form, keys as they are (plain ASCII), every value at its longest.
template <class Record, std::size_t N>
constexpr std::size_t longest_written(const std::array<Field<Record>, N>& fields) {
    std::size_t total = 3;                                                            // "{" and "\n}"
    for (const auto& f : fields) total += 1 + 3 + (f.key.size() + 2) + 2 + f.longest; // ",", "\n  ", key, ": "
    return total;
}

} // namespace zanfer_hmis_lib::config::record_json
