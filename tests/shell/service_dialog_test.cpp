// The dialog service's page commands: their arguments, read within bounds.
// Without a display every call that reads well ends at the display; the
// dialogs themselves are shown and answered in the whole-program test.
#include "service_call.hpp"

#include <gtest/gtest.h>

namespace {

using service_test::call_service;
using service_test::outcome_text;

TEST(DialogService, ArgumentsAreReadWithinBounds) {
    testing_support::TempDir dir;
    auto app = testing_support::test_app(dir.path);
    const std::string no_display = "error no display to show the dialog on";
    auto bad = [](std::string_view key, std::string_view command, std::string_view reason) {
        return service_test::refused(key, "plugin:dialog|" + std::string(command), reason);
    };
    std::string filters17 = "[";
    for (int i = 0; i < 17; ++i) filters17 += std::string(i ? "," : "") + R"({"name":"f","extensions":["txt"]})";
    filters17 += "]";
    struct Case {
        std::string command;
        std::string args;
        std::string outcome;
    } cases[] = {
        {"message", R"({"message":"Discharge the patient?"})", no_display},
        {"message", R"({"message":"Discharge?","title":"Ward 7","kind":"warning","buttons":"yesNo"})", no_display},
        {"message", R"({"message":"x","title":null,"kind":"error","buttons":"okCancel"})", no_display},
        {"message", R"({"message":"x","buttons":["Save_As","Don't save","Cancel","Help"]})", no_display},
        {"message", R"({})", bad("message", "message", "command plugin:dialog|message missing required key message")},
        {"message", R"({"message":7})", bad("message", "message", "invalid type: integer `7`, expected a string")},
        {"message", R"({"message":")" + std::string(64 * 1024 + 1, 'x') + "\"}",
         bad("message", "message", "a text longer than 65536 bytes")},
        {"message", R"({"message":"x","title":")" + std::string(1025, 't') + "\"}",
         bad("title", "message", "a text longer than 1024 bytes")},
        {"message", R"({"message":"x","kind":"question"})",
         bad("kind", "message", "unknown kind \"question\", expected info, warning or error")},
        {"message", R"({"message":"x","buttons":"maybe"})",
         bad("buttons", "message", "unknown buttons \"maybe\", expected ok, okCancel, yesNo or a list of labels")},
        {"message", R"({"message":"x","buttons":[]})",
         bad("buttons", "message", "expected ok, okCancel, yesNo or a list of 1 to 4 labels")},
        {"message", R"({"message":"x","buttons":["a","b","c","d","e"]})",
         bad("buttons", "message", "expected ok, okCancel, yesNo or a list of 1 to 4 labels")},
        {"message", R"({"message":"x","buttons":{"ok":"Yes"}})",
         bad("buttons", "message", "expected ok, okCancel, yesNo or a list of 1 to 4 labels")},
        {"message", R"({"message":"x","buttons":[""]})", bad("buttons", "message", "a button label is empty")},
        {"message", R"({"message":"x","buttons":[1]})",
         bad("buttons", "message", "invalid type: integer `1`, expected a string")},
        {"message", R"({"message":"x","buttons":[")" + std::string(257, 'b') + "\"]}",
         bad("buttons", "message", "a text longer than 256 bytes")},
        {"open", R"({})", no_display},
        {"open", R"({"directory":true,"multiple":true,"title":"Pick a folder","defaultPath":"/tmp"})", no_display},
        {"open", R"({"filters":[{"name":"Reports","extensions":["pdf",".PDF","tar.gz","*"]},{"extensions":["png"]}]})",
         no_display},
        {"open", R"({"directory":"yes"})",
         bad("directory", "open", "invalid type: string \"yes\", expected a boolean")},
        {"open", R"({"filters":"pdf"})", bad("filters", "open", "expected a list of at most 16 filters")},
        {"open", R"({"filters":)" + filters17 + "}", bad("filters", "open", "expected a list of at most 16 filters")},
        {"open", R"({"filters":["pdf"]})", bad("filters", "open", "a filter is an object with a name and extensions")},
        {"open", R"({"filters":[{"name":"x","extensions":[]}]})",
         bad("filters", "open", "a filter has 1 to 32 extensions")},
        {"open", R"({"filters":[{"name":"x"}]})", bad("filters", "open", "a filter has 1 to 32 extensions")},
        {"open", R"({"filters":[{"name":"x","extensions":["p*f"]}]})",
         bad("filters", "open",
             R"(the extension "p*f" is not letters, digits, ".", "-", "_" and "+" (or "*" for any))")},
        {"open", R"({"filters":[{"name":"x","extensions":["."]}]})",
         bad("filters", "open", R"(the extension "" is not letters, digits, ".", "-", "_" and "+" (or "*" for any))")},
        {"open", R"({"filters":[{"name":"x","extensions":["pdf/../x"]}]})",
         bad("filters", "open",
             R"(the extension "pdf/../x" is not letters, digits, ".", "-", "_" and "+" (or "*" for any))")},
        {"open", R"({"defaultPath":"reports/today"})", bad("defaultPath", "open", "not an absolute path")},
        {"open", R"({"defaultPath":"/)" + std::string(4096, 'p') + "\"}",
         bad("defaultPath", "open", "a text longer than 4096 bytes")},
        {"save", R"({"defaultPath":"/tmp/discharge letter.pdf","filters":[{"name":"PDF","extensions":["pdf"]}]})",
         no_display},
        {"save", R"({"multiple":"ignored"})", no_display},
        {"save", R"({"defaultPath":"letter.pdf"})", bad("defaultPath", "save", "not an absolute path")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome_text(call_service(app, "plugin:dialog|" + c.command, c.args)), c.outcome)
            << c.command << " " << c.args.substr(0, 200);
    }
}

} // namespace
