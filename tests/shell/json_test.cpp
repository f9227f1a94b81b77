#include "shell/json.hpp"

#include <gtest/gtest.h>

using shell::json::Value;
namespace json = shell::json;

TEST(JsonReader, KeepsMemberOrderAndRepeatedKeys) {
    auto v = json::parse(R"({"b":1,"a":"x","b":2})");
    ASSERT_TRUE(v);
    ASSERT_EQ(v->object.size(), 3u);
    EXPECT_EQ(v->object[0].key, "b");
    EXPECT_EQ(v->object[2].value.unsigned_int, 2u);
}

TEST(JsonReader, NumberKinds) {
    struct Case {
        const char* text;
        Value::Kind kind;
    } cases[] = {
        {"30", Value::Kind::unsigned_int},
        {"18446744073709551615", Value::Kind::unsigned_int},
        {"18446744073709551616", Value::Kind::floating},
        {"30.0", Value::Kind::floating},
        {"1e2", Value::Kind::floating},
        {"-1", Value::Kind::negative_int},
    };
    for (auto& c : cases) {
        auto v = json::parse(c.text);
        ASSERT_TRUE(v) << c.text;
        EXPECT_EQ(v->kind, c.kind) << c.text;
    }
}

TEST(JsonReader, RefusesWhatIsNotExactlyOneValue) {
    const char* bad[] = {
        "",
        "{} {}",
        "{}x",
        "\xEF\xBB\xBF{}",       // byte-order mark
        "{\"a\":\"\xC3\x28\"}", // invalid UTF-8
        "{\"a\":\"\\ud800\"}",  // lone surrogate
        "/*c*/{}",
        "{'a':1}",
    };
    for (auto* text : bad) EXPECT_FALSE(json::parse(text)) << text;
    EXPECT_TRUE(json::parse(" \t\r\n{} \n"));
}

namespace {
std::string nested_arrays(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }
std::string nested_objects(size_t depth) {
    std::string text;
    for (size_t i = 0; i < depth; ++i) text += "{\"a\":";
    return text + "0" + std::string(depth, '}');
}
} // namespace

TEST(JsonReader, NestingIsBoundedWhateverTheDepth) {
    const std::string too_deep = "nested more than 512 levels deep";
    struct Case {
        const char* what;
        std::string text;
        bool read;
    } cases[] = {
        {"arrays at the bound", nested_arrays(json::max_depth), true},
        {"objects at the bound", nested_objects(json::max_depth), true},
        {"arrays one level deeper", nested_arrays(json::max_depth + 1), false},
        {"objects one level deeper", nested_objects(json::max_depth + 1), false},
        {"a million arrays", nested_arrays(1'000'000), false},
        {"a million objects", nested_objects(1'000'000), false},
        {"a page call's arguments a million deep", "{\"name\":\"x\",\"args\":" + nested_arrays(1'000'000) + "}", false},
        {"a million deep and unclosed", std::string(1'000'000, '['), false},
    };
    for (auto& c : cases) {
        auto v = json::parse(c.text);
        ASSERT_EQ(v.has_value(), c.read) << c.what;
        if (!c.read) {
            EXPECT_EQ(v.error(), too_deep) << c.what;
        }
    }
}

TEST(JsonValue, DeepTreesAreFreedWithoutRecursion) {
    // A tree built in code has no depth bound; freeing it must not use the
    // stack once per level.
    auto deep = [](size_t depth, bool objects) {
        Value root;
        Value* at = &root;
        for (size_t i = 0; i < depth; ++i) {
            if (objects) {
                at->kind = Value::Kind::object;
                at->object.push_back({"a", Value{}});
                at = &at->object.back().value;
            } else {
                at->kind = Value::Kind::array;
                at->array.emplace_back();
                at = &at->array.back();
            }
        }
        return root;
    };
    { auto arrays = deep(2'000'000, false); }
    { auto objects = deep(2'000'000, true); }
    auto target = deep(2'000'000, false);
    target = deep(2'000'000, true); // the old tree goes when it is replaced
    auto wide = json::parse("[[1,[2,{\"a\":[3]}]],{\"b\":[4,5]}]");
    ASSERT_TRUE(wide);
    EXPECT_EQ(json::dump(*wide), "[[1,[2,{\"a\":[3]}]],{\"b\":[4,5]}]");
}

TEST(JsonReader, ReasonsNameTheValue) {
    auto check = [](const char* text, const char* reason) {
        auto v = json::parse(text);
        ASSERT_TRUE(v);
        auto r = json::as_u64(*v);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), reason);
    };
    check("-1", "invalid value: integer `-1`, expected u64");
    check("1.5", "invalid type: floating point `1.5`, expected u64");
    check("30.0", "invalid type: floating point `30.0`, expected u64");
    check("\"60\"", "invalid type: string \"60\", expected u64");
    check("null", "invalid type: null, expected u64");
}

TEST(JsonWriter, EscapesOnlyQuoteBackslashAndControls) {
    EXPECT_EQ(json::quote("a/b é \"q\" \\ \n\t\x01\x1f\x7f"), "\"a/b é \\\"q\\\" \\\\ \\n\\t\\u0001\\u001f\x7f\"");
    EXPECT_EQ(json::quote(std::string("nul\0x", 5)), "\"nul\\u0000x\"");
}

TEST(JsonWriter, DumpRoundTripsCompactly) {
    auto v = json::parse(R"( { "a" : [1, -2, "x", null, true] , "b": {} } )");
    ASSERT_TRUE(v);
    EXPECT_EQ(json::dump(*v), R"({"a":[1,-2,"x",null,true],"b":{}})");
}

TEST(DebugQuote, RustStyle) {
    EXPECT_EQ(json::debug_quote("Receipt \"A\"\n"), "\"Receipt \\\"A\\\"\\n\"");
    EXPECT_EQ(json::debug_quote(std::string("\0\x07", 2)), "\"\\0\\u{7}\"");
}

TEST(JsonReader, BoundsNesting) {
    auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_TRUE(json::parse(nested(json::max_depth)));
    auto deeper = json::parse(nested(json::max_depth + 1));
    ASSERT_FALSE(deeper);
    EXPECT_EQ(deeper.error(), "nested more than 512 levels deep");
    // Half a million levels used to exhaust the stack while the tree was freed.
    EXPECT_FALSE(json::parse(nested(500000)));
    EXPECT_FALSE(json::parse(std::string(500000, '[')));
}
