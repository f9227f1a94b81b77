#include "shell/json.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace shell::json {
namespace {

// Builds our value tree from the SAX events of the JSON library's lexer, which
// validates UTF-8, escapes and number syntax.
class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
public:
    Value root;
    std::string error_text;

    bool null() override { return put(Value{}); }
    bool boolean(bool b) override {
        Value v;
        v.kind = Value::Kind::boolean;
        v.boolean = b;
        return put(std::move(v));
    }
    // The lexer gives only integers written with a minus sign here, so "-0" stays negative.
    bool number_integer(number_integer_t n) override {
        Value v;
        v.kind = Value::Kind::negative_int;
        v.negative_int = n;
        return put(std::move(v));
    }
    bool number_unsigned(number_unsigned_t n) override {
        Value v;
        v.kind = Value::Kind::unsigned_int;
        v.unsigned_int = n;
        return put(std::move(v));
    }
    bool number_float(number_float_t f, const string_t&) override {
        Value v;
        v.kind = Value::Kind::floating;
        v.floating = f;
        return put(std::move(v));
    }
    bool string(string_t& s) override {
        Value v;
        v.kind = Value::Kind::string;
        v.string = std::move(s);
        return put(std::move(v));
    }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override {
        Value v;
        v.kind = Value::Kind::object;
        return open(std::move(v));
    }
    bool key(string_t& k) override {
        stack_.back()->object.push_back(Member{std::move(k), Value{}});
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override {
        Value v;
        v.kind = Value::Kind::array;
        return open(std::move(v));
    }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
        std::string what = ex.what();
        // Drop the library's "[json.exception.parse_error.101] " prefix.
        if (auto pos = what.find("] "); pos != std::string::npos && what.starts_with("[json.exception"))
            what = what.substr(pos + 2);
        error_text = std::move(what);
        return false;
    }

private:
    std::vector<Value*> stack_;
    bool started_ = false;

    Value* slot() {
        if (stack_.empty()) {
            started_ = true;
            return &root;
        }
        Value* top = stack_.back();
        if (top->kind == Value::Kind::array) {
            top->array.emplace_back();
            return &top->array.back();
        }
        return &top->object.back().value;
    }
    bool put(Value v) {
        *slot() = std::move(v);
        return true;
    }
    bool open(Value v) {
        if (stack_.size() == max_depth) {
            error_text = fmt::format("nested more than {} levels deep", max_depth);
            return false;
        }
        Value* s = slot();
        *s = std::move(v);
        stack_.push_back(s);
        return true;
    }
    bool close() {
        stack_.pop_back();
        return true;
    }
};

std::string float_text(double f) {
    // Whole floats keep a ".0" so that 30.0 reads back as a float in the reason.
    std::string s = fmt::format("{}", f);
    if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
    return s;
}

// A negative integer as it was written: 0 here was "-0".
std::string negative_text(std::int64_t n) { return n == 0 ? "-0" : std::to_string(n); }

} // namespace

Value::~Value() {
    if (array.empty() && object.empty()) return;
    std::vector<Value> pending;
    auto take_children = [&pending](Value& v) {
        for (auto& child : v.array) pending.push_back(std::move(child));
        for (auto& member : v.object) pending.push_back(std::move(member.value));
        // What is left holds no children, so clearing it does not recurse.
        v.array.clear();
        v.object.clear();
    };
    take_children(*this);
    while (!pending.empty()) {
        Value last = std::move(pending.back());
        pending.pop_back();
        take_children(last);
    }
}

base::Result<Value> parse(std::string_view text) {
    // A byte-order mark is not JSON white space: refuse it like any other byte.
    if (text.starts_with("\xEF\xBB\xBF")) return base::fail("expected value at line 1 column 1");
    TreeBuilder builder;
    bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, true,
                                        false);
    if (!ok) return base::fail(builder.error_text.empty() ? "invalid JSON" : builder.error_text);
    return std::move(builder.root);
}

std::string unexpected_text(const Value& v) {
    switch (v.kind) {
    case Value::Kind::null: return "null";
    case Value::Kind::boolean: return fmt::format("boolean `{}`", v.boolean);
    case Value::Kind::unsigned_int: return fmt::format("integer `{}`", v.unsigned_int);
    case Value::Kind::negative_int: return fmt::format("integer `{}`", negative_text(v.negative_int));
    case Value::Kind::floating: return fmt::format("floating point `{}`", float_text(v.floating));
    case Value::Kind::string: return fmt::format("string {}", debug_quote(v.string));
    case Value::Kind::array: return "sequence";
    case Value::Kind::object: return "map";
    }
    return "value";
}

base::Result<std::uint64_t> as_u64(const Value& v) {
    if (v.kind == Value::Kind::unsigned_int) return v.unsigned_int;
    if (v.kind == Value::Kind::negative_int)
        return base::fail(fmt::format("invalid value: {}, expected u64", unexpected_text(v)));
    return base::fail(fmt::format("invalid type: {}, expected u64", unexpected_text(v)));
}

base::Result<std::string> as_string(const Value& v) {
    if (v.kind == Value::Kind::string) return v.string;
    return base::fail(fmt::format("invalid type: {}, expected a string", unexpected_text(v)));
}

base::Result<bool> as_bool(const Value& v) {
    if (v.kind == Value::Kind::boolean) return v.boolean;
    return base::fail(fmt::format("invalid type: {}, expected a boolean", unexpected_text(v)));
}

void append_quoted(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 0xF]);
            } else {
                out.push_back(static_cast<char>(c));
            }
        }
    }
    out.push_back('"');
}

std::string quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    append_quoted(out, text);
    return out;
}

namespace {
void dump_into(std::string& out, const Value& v) {
    switch (v.kind) {
    case Value::Kind::null: out += "null"; break;
    case Value::Kind::boolean: out += v.boolean ? "true" : "false"; break;
    case Value::Kind::unsigned_int: out += std::to_string(v.unsigned_int); break;
    case Value::Kind::negative_int: out += negative_text(v.negative_int); break;
    case Value::Kind::floating: out += float_text(v.floating); break;
    case Value::Kind::string: append_quoted(out, v.string); break;
    case Value::Kind::array:
        out.push_back('[');
        for (std::size_t i = 0; i < v.array.size(); ++i) {
            if (i) out.push_back(',');
            dump_into(out, v.array[i]);
        }
        out.push_back(']');
        break;
    case Value::Kind::object:
        out.push_back('{');
        for (std::size_t i = 0; i < v.object.size(); ++i) {
            if (i) out.push_back(',');
            append_quoted(out, v.object[i].key);
            out.push_back(':');
            dump_into(out, v.object[i].value);
        }
        out.push_back('}');
        break;
    }
}
} // namespace

std::string dump(const Value& v) {
    std::string out;
    dump_into(out, v);
    return out;
}

std::string debug_quote(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
            if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{{{:x}}}", c);
            else out.push_back(static_cast<char>(c));
        }
    }
    out.push_back('"');
    return out;
}

} // namespace shell::json
