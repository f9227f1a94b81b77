#include "shell/page_calls.hpp"

#include <gtest/gtest.h>

#include <functional>

using shell::FrameToken;

namespace {
const std::string top_token(32, 'a');
const std::string frame_token(32, 'b');

shell::FrameTokens registered(std::initializer_list<std::string> messages) {
    shell::FrameTokens out;
    for (auto& m : messages) {
        auto t = shell::parse_frame_registration(m);
        EXPECT_TRUE(t) << m;
        if (t) shell::add_frame_token(out, *t);
    }
    return out;
}

// The 32-character token of document number n.
std::string token_of(size_t n) {
    std::string digits = std::to_string(n);
    return std::string(32 - digits.size(), 'f') + digits;
}
} // namespace

TEST(FrameRegistration, Forms) {
    auto t = shell::parse_frame_registration("1\n" + top_token + "\nhttp://127.0.0.1:5/login?x");
    ASSERT_TRUE(t);
    EXPECT_TRUE(t->top);
    EXPECT_EQ(t->token, top_token);
    EXPECT_EQ(t->origin, "http://127.0.0.1:5");
    for (std::string bad : std::vector<std::string>{"", "1\n" + top_token, "2\n" + top_token + "\nx",
                                                    "1\nshort\nhttp://x/", "10\n" + top_token + "\nx",
                                                    "0\n" + top_token + "\nhttp://" + std::string(1100, 'a') + "/"})
        EXPECT_FALSE(shell::parse_frame_registration(bad)) << bad;
    EXPECT_EQ(shell::parse_frame_departure("x\n" + top_token), top_token);
    for (std::string bad : std::vector<std::string>{"", "x\n", "x\nshort", "y\n" + top_token, "x\n" + top_token + "\n",
                                                    "1\n" + top_token + "\nhttp://x/"})
        EXPECT_FALSE(shell::parse_frame_departure(bad)) << bad;
}

TEST(FrameTokens, KeptWhileTheirDocumentsLive) {
    const std::string top = "http://127.0.0.1:50872/login";
    const std::string origin = "http://127.0.0.1:50872";
    auto add = [&](shell::FrameTokens& tokens, size_t n, bool is_top) {
        shell::add_frame_token(tokens, {token_of(n), is_top, origin});
    };
    struct Case {
        const char* what;
        std::function<void(shell::FrameTokens&)> steps;
        size_t live;
        std::vector<size_t> kept, gone;
    } cases[] = {
        {"a page that adds and removes 300 frames",
         [&](auto& t) {
             add(t, 0, true);
             for (size_t i = 1; i <= 300; ++i) add(t, i, false), shell::drop_frame_token(t, token_of(i));
         },
         1,
         {0},
         {1, 300}},
        {"frames that never say goodbye go oldest first, the top document's stays",
         [&](auto& t) {
             add(t, 0, true);
             for (size_t i = 1; i <= 5000; ++i) add(t, i, false);
         },
         shell::max_live_frame_tokens,
         {0, 5000, 5000 - shell::max_live_frame_tokens + 2},
         {1, 5000 - shell::max_live_frame_tokens + 1}},
        {"the top document registered last stays among frames",
         [&](auto& t) {
             for (size_t i = 1; i <= 5000; ++i) add(t, i, false);
             add(t, 0, true);
             for (size_t i = 5001; i <= 6000; ++i) add(t, i, false);
         },
         shell::max_live_frame_tokens,
         {0, 6000},
         {1}},
        {"only top documents: the newest stays",
         [&](auto& t) {
             for (size_t i = 1; i <= 5000; ++i) add(t, i, true);
         },
         shell::max_live_frame_tokens,
         {5000},
         {1}},
        {"a document back from the cache is held once",
         [&](auto& t) {
             add(t, 0, true);
             shell::drop_frame_token(t, token_of(0));
             add(t, 0, true);
             add(t, 0, true);
         },
         1,
         {0},
         {}},
        {"a document gone",
         [&](auto& t) { add(t, 0, true), add(t, 1, true), shell::drop_frame_token(t, token_of(0)); },
         1,
         {1},
         {0}},
    };
    for (auto& c : cases) {
        shell::FrameTokens tokens;
        c.steps(tokens);
        EXPECT_EQ(tokens.live.size(), c.live) << c.what;
        for (size_t n : c.kept)
            EXPECT_EQ(shell::call_page_url(tokens, token_of(n), top, origin), top) << c.what << " " << n;
        for (size_t n : c.gone)
            EXPECT_EQ(shell::call_page_url(tokens, token_of(n), top, origin), std::nullopt) << c.what << " " << n;
    }
}

TEST(PageCalls, ReadsNameArgumentsAndBytes) {
    auto call = shell::parse_page_call(top_token + "\n{\"name\":\"set_api_url\",\"args\":{\"url\":\"http://x\"}}");
    ASSERT_TRUE(call);
    EXPECT_EQ(call->token, top_token);
    EXPECT_EQ(call->name, "set_api_url");
    ASSERT_NE(call->body.object(), nullptr);
    EXPECT_EQ(call->body.object()->object[0].key, "url");
    auto bytes = shell::parse_page_call("t\n{\"name\":\"print_receipt\",\"bytes\":\"AAEC/w==\"}");
    ASSERT_TRUE(bytes && bytes->body.is_bytes());
    EXPECT_EQ(std::get<shell::Bytes>(bytes->body.data), (shell::Bytes{0, 1, 2, 255}));
    EXPECT_FALSE(shell::parse_page_call("no line break"));
    EXPECT_FALSE(shell::parse_page_call("t\n[1]"));
}

TEST(PageCalls, OriginComesFromTheShellsKnowledgeOfTheFrame) {
    const std::string top = "http://127.0.0.1:50872/login?desktop=1";
    const std::string origin = "http://127.0.0.1:50872";
    auto tokens = registered({"1\n" + top_token + "\n" + top, "0\n" + frame_token + "\nhttps://evil.example/frame"});
    EXPECT_EQ(shell::call_page_url(tokens, top_token, top, origin), top);
    // A cross-origin frame in an allowed page is refused whatever it sends.
    EXPECT_EQ(shell::call_page_url(tokens, frame_token, top, origin), std::nullopt);
    // Unknown, empty and made-up tokens are refused.
    EXPECT_EQ(shell::call_page_url(tokens, std::string(32, 'c'), top, origin), std::nullopt);
    EXPECT_EQ(shell::call_page_url(tokens, "", top, origin), std::nullopt);
    // A same-origin frame speaks for the top document's address.
    shell::add_frame_token(
        tokens, *shell::parse_frame_registration("0\n" + std::string(32, 'd') + "\nhttp://127.0.0.1:50872/x"));
    EXPECT_EQ(shell::call_page_url(tokens, std::string(32, 'd'), top, origin), top);
}

TEST(PageCalls, TokenOfAnEarlierDocumentElsewhereIsRefused) {
    // The evil page was once the top document; its token must not work once
    // it is embedded in an allowed page.
    auto tokens =
        registered({"1\n" + frame_token + "\nhttps://evil.example/", "1\n" + top_token + "\nhttp://127.0.0.1:1/"});
    EXPECT_EQ(shell::call_page_url(tokens, frame_token, "http://127.0.0.1:1/", "http://127.0.0.1:1"), std::nullopt);
    EXPECT_EQ(shell::call_page_url(tokens, top_token, "http://127.0.0.1:1/", "http://127.0.0.1:1"),
              "http://127.0.0.1:1/");
}

TEST(PageCalls, BoundedBeforeTheyAreRead) {
    auto nested = [](size_t depth) {
        return "t\n{\"name\":\"x\",\"args\":{\"a\":" + std::string(depth - 2, '[') + std::string(depth - 2, ']') + "}}";
    };
    auto values = [](size_t n) {
        std::string list = "0";
        for (size_t i = 1; i < n; ++i) list += ",0";
        return "t\n{\"name\":\"x\",\"args\":{\"a\":[" + list + "]}}";
    };
    auto escaped_bytes = [](size_t n) {
        std::string text;
        for (size_t i = 0; i < n; ++i) text += "\\u0001";
        return text;
    };
    std::string brackets_in_a_string(200, '[');
    struct Case {
        const char* what;
        std::string message;
        bool read;
    } cases[] = {
        {"at the depth bound", nested(shell::max_page_call_depth), true},
        {"one level deeper", nested(shell::max_page_call_depth + 1), false},
        // Deep enough to overflow the stack when the tree is freed.
        {"far deeper", nested(200'000), false},
        {"brackets inside a string", "t\n{\"name\":\"x\",\"args\":{\"a\":\"\\\"" + brackets_in_a_string + "\"}}", true},
        {"many values", values(shell::max_page_call_values - 10), true},
        {"too many values", values(shell::max_page_call_values + 1), false},
        {"a receipt's content of 2 MiB with every byte escaped",
         "t\n{\"name\":\"x\",\"args\":{\"payload\":{\"content\":\"" + escaped_bytes(2 * 1024 * 1024) + "\"}}}", true},
        {"a byte body at the size bound",
         "t\n{\"name\":\"x\",\"bytes\":\"" + std::string(shell::max_page_call_bytes - 25, 'A') + "\"}", true},
        {"a byte body past the size bound",
         "t\n{\"name\":\"x\",\"bytes\":\"" + std::string(shell::max_page_call_bytes - 24, 'A') + "\"}", false},
    };
    for (auto& c : cases) {
        auto call = shell::parse_page_call(c.message);
        EXPECT_EQ(call.has_value(), c.read) << c.what << (call ? "" : ": " + call.error());
        if (call) {
            EXPECT_EQ(call->name, "x") << c.what;
        }
    }
}
