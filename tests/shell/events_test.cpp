// Events without a toolkit: names and payloads, the application's own
// listeners, and which documents of a window are handed an event.
#include "shell/events.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

namespace events = shell::events;

namespace {

shell::FrameTokens live(std::initializer_list<std::string> tokens) {
    shell::FrameTokens out;
    for (const auto& t : tokens) shell::add_frame_token(out, {t, true, "http://127.0.0.1:50872"});
    return out;
}

TEST(EventNames, LettersDigitsAndFourMarksUpTo256Bytes) {
    struct Case {
        std::string name;
        const char* error; // nullptr: taken
    };
    const Case cases[] = {
        {"deep-link", nullptr},
        {"deep-link://new-url", nullptr},
        {"Update_Ready:2/x", nullptr},
        {std::string(256, 'e'), nullptr},
        {"", "the event name is empty"},
        {std::string(257, 'e'), "the event name is longer than 256 bytes"},
        {"two words", "the event name may hold only letters, digits and \"-\", \"/\", \":\", \"_\""},
        {"quote\"", "the event name may hold only letters, digits and \"-\", \"/\", \":\", \"_\""},
        {"ünï", "the event name may hold only letters, digits and \"-\", \"/\", \":\", \"_\""},
        {std::string("nul\0", 4), "the event name may hold only letters, digits and \"-\", \"/\", \":\", \"_\""},
    };
    for (const auto& c : cases) {
        auto r = events::check_name(c.name);
        EXPECT_EQ(testing_support::error_of(r), c.error ? c.error : "") << c.name;
    }
}

TEST(EventPayloads, ValidJsonOfAtMostOneMebibyte) {
    const std::string largest = "\"" + std::string(events::max_payload_bytes - 2, 'p') + "\"";
    for (const std::string& ok :
         {std::string("null"), std::string("[\"zanfer://a\"]"), std::string(" {\"a\":1} "), largest})
        EXPECT_TRUE(events::check_payload(ok)) << ok.substr(0, 40);
    EXPECT_EQ(testing_support::error_of(events::check_payload(largest + " ")),
              "the event payload is larger than 1048576 bytes");
    for (const std::string& bad :
         {std::string(""), std::string("[1,"), std::string("1); alert(1"), std::string("undefined")})
        EXPECT_TRUE(
            testing_support::error_of(events::check_payload(bad)).starts_with("the event payload is no valid JSON: "))
            << bad;
}

TEST(PageListeners, CountedPerDocumentAndEvent) {
    const auto tokens = live({"doc-a", "doc-b"});
    events::PageListeners l;
    ASSERT_TRUE(events::add_page_listener(l, tokens, "doc-a", "deep-link"));
    ASSERT_TRUE(events::add_page_listener(l, tokens, "doc-a", "deep-link"));
    ASSERT_TRUE(events::add_page_listener(l, tokens, "doc-b", "deep-link"));
    ASSERT_TRUE(events::add_page_listener(l, tokens, "doc-b", "other"));
    EXPECT_EQ(events::listening_documents(l, tokens, "deep-link"), (std::vector<std::string>{"doc-a", "doc-b"}));

    events::remove_page_listener(l, "doc-a", "deep-link");
    EXPECT_EQ(events::listening_documents(l, tokens, "deep-link"), (std::vector<std::string>{"doc-a", "doc-b"}))
        << "one of doc-a's two listeners is left";
    events::remove_page_listener(l, "doc-a", "deep-link");
    events::remove_page_listener(l, "doc-a", "deep-link"); // one more than it has: nothing happens
    events::remove_page_listener(l, "doc-c", "other");
    EXPECT_EQ(events::listening_documents(l, tokens, "deep-link"), (std::vector<std::string>{"doc-b"}));
    EXPECT_EQ(events::listening_documents(l, tokens, "other"), (std::vector<std::string>{"doc-b"}));
}

TEST(PageListeners, DocumentsAwayGetNothingAndMakeRoomFirst) {
    events::PageListeners l;
    auto tokens = live({"gone", "here"});
    ASSERT_TRUE(events::add_page_listener(l, tokens, "gone", "e"));
    ASSERT_TRUE(events::add_page_listener(l, tokens, "here", "e"));
    shell::drop_frame_token(tokens, "gone");
    EXPECT_EQ(events::listening_documents(l, tokens, "e"), (std::vector<std::string>{"here"}));
    // Back from the back-forward cache with its listeners.
    shell::add_frame_token(tokens, {"gone", true, "http://127.0.0.1:50872"});
    EXPECT_EQ(events::listening_documents(l, tokens, "e"), (std::vector<std::string>{"gone", "here"}));
    shell::drop_frame_token(tokens, "gone");

    for (std::size_t i = 2; i < events::max_window_listeners; ++i)
        ASSERT_TRUE(events::add_page_listener(l, tokens, "here", "e" + std::to_string(i)));
    // Full: the document that is away makes room.
    ASSERT_TRUE(events::add_page_listener(l, tokens, "here", "one more"));
    EXPECT_EQ(l.entries.size(), events::max_window_listeners);
    EXPECT_EQ(testing_support::error_of(events::add_page_listener(l, tokens, "here", "too many")),
              "the window listens for more than 4096 events already");
    EXPECT_TRUE(events::add_page_listener(l, tokens, "here", "e2")) << "counting up an entry takes no room";
}

TEST(EventDelivery, ScriptCarriesTheDocumentEventAndPayloadAsText) {
    EXPECT_EQ(events::delivery_script("0123abcd", "deep-link", "[\"zanfer://a?q=\\\"x\\\"\"]"),
              "window.__ZANFER__&&window.__ZANFER__.__event&&window.__ZANFER__.__event("
              "\"0123abcd\",\"deep-link\",\"[\\\"zanfer://a?q=\\\\\\\"x\\\\\\\"\\\"]\");");
}

TEST(AppListeners, EmitReachesTheListenersOfTheEventInOrder) {
    testing_support::TempDir dir;
    auto app = testing_support::test_app(dir.path);
    std::vector<std::string> got;
    const auto first =
        shell::listen(app, "deep-link://new-url", [&](const std::string& p) { got.push_back("1 " + p); });
    shell::listen(app, "deep-link://new-url", [&](const std::string& p) { got.push_back("2 " + p); });
    shell::listen(app, "other", [&](const std::string& p) { got.push_back("other " + p); });

    ASSERT_TRUE(shell::emit(app, "deep-link://new-url", "[\"zanfer://a\"]"));
    EXPECT_EQ(got, (std::vector<std::string>{"1 [\"zanfer://a\"]", "2 [\"zanfer://a\"]"}));

    got.clear();
    shell::unlisten(app, first);
    EXPECT_EQ(testing_support::error_of(shell::emit(app, "bad name", "1")),
              "the event name may hold only letters, digits and \"-\", \"/\", \":\", \"_\"");
    EXPECT_FALSE(shell::emit(app, "other", "not json"));
    ASSERT_TRUE(shell::emit(app, "deep-link://new-url", "2"));
    EXPECT_EQ(got, (std::vector<std::string>{"2 2"})) << "refused events reach nobody";
}

TEST(AppListeners, AListenerMayListenAndUnlistenWhileItRuns) {
    testing_support::TempDir dir;
    auto app = testing_support::test_app(dir.path);
    int calls = 0;
    std::uint64_t self = 0;
    self = shell::listen(app, "e", [&](const std::string&) {
        ++calls;
        shell::unlisten(app, self);
        shell::listen(app, "e", [&](const std::string&) { calls += 10; });
    });
    ASSERT_TRUE(shell::emit(app, "e", "null"));
    ASSERT_TRUE(shell::emit(app, "e", "null"));
    EXPECT_EQ(calls, 11);
}

} // namespace
