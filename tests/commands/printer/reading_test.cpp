// Reading what the spooler tools print, the command's argument, and the JSON
// answers: no spooler needed.
#include "commands/printer/printer.hpp"

#include "base/unicode.hpp"

#include <gtest/gtest.h>

namespace printer = zanfer_hmis_lib::commands::printer;
using printer::PrinterInfo;
using printer::PrintReceiptPayload;

TEST(LpstatDefault, OnlyAnAnswerThatBeginsWithThePrefix) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"system default destination: receipts\n", "receipts"},
        {"system default destination: receipts\r\n", "receipts"},
        {"system default destination: \t front desk \xE3\x80\x80\n", "front desk"},
        {"system default destination: \n", ""},
        {"system default destination: a\xFF"
         "b\n",
         "a\xEF\xBF\xBD"
         "b"},
        {"no system default destination\n", std::nullopt},
        {"System default destination: receipts\n", std::nullopt},
        {"system default destination:receipts\n", std::nullopt},
        {" system default destination: receipts\n", std::nullopt},
        {"lpstat: warning\nsystem default destination: receipts\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [output, expected] : cases) {
        SCOPED_TRACE(output);
        EXPECT_EQ(printer::read_default_destination(output), expected);
    }
}

TEST(LpstatQueues, OneEntryPerQueueLineInOrder) {
    struct Case {
        const char* label;
        std::string output;
        std::optional<std::string> default_name;
        std::vector<PrinterInfo> expected;
    };
    const std::string listing =
        "printer kitchen is idle.  enabled since Mon 01 Jan 2024\n"
        "\tForm mounted:\n"
        "printer receipts disabled since Mon 01 Jan 2024 -\n"
        "\treason unknown\n";
    const Case cases[] = {
        {"plain", listing, "receipts", {{"kitchen", false}, {"receipts", true}}},
        {"no default", listing, std::nullopt, {{"kitchen", false}, {"receipts", false}}},
        {"default names no queue", listing, "other", {{"kitchen", false}, {"receipts", false}}},
        {"CRLF line ends",
         "printer kitchen is idle.\r\nprinter receipts is idle.\r\n",
         "receipts",
         {{"kitchen", false}, {"receipts", true}}},
        {"last line without line end",
         "printer kitchen is idle.\nprinter receipts",
         std::nullopt,
         {{"kitchen", false}, {"receipts", false}}},
        {"two blanks after the prefix", "printer  kitchen is idle.\n", std::nullopt, {{"kitchen", false}}},
        {"Unicode blanks around the name",
         "printer \xE3\x80\x80"
         "caf\xC3\xA9\xC2\xA0is idle\n",
         "caf\xC3\xA9",
         {{"caf\xC3\xA9", true}}},
        {"capitalised or indented lines are skipped",
         "Printer kitchen is idle.\n printer receipts is idle.\n",
         std::nullopt,
         {}},
        {"prefix needs its blank", "printer\nprinterkitchen\nprinter\tkitchen\n", std::nullopt, {}},
        {"duplicates kept",
         "printer kitchen a\nprinter kitchen b\n",
         "kitchen",
         {{"kitchen", true}, {"kitchen", true}}},
        {"empty name", "printer \nprinter    \n", std::nullopt, {{"", false}, {"", false}}},
        {"empty name equals an empty default", "printer \n", "", {{"", true}}},
        {"invalid UTF-8 becomes U+FFFD",
         "printer a\xFF"
         "b is idle\n",
         "a\xEF\xBF\xBD"
         "b",
         {{"a\xEF\xBF\xBD"
           "b",
           true}}},
        {"nothing", "", "kitchen", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(printer::read_printer_queues(c.output, c.default_name), c.expected);
    }
}

TEST(Utf8Lossy, EachMaximalInvalidSequenceBecomesOneReplacement) {
    const std::string r = "\xEF\xBF\xBD";
    const std::pair<std::string, std::string> cases[] = {
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {r, r},
        {"a\xFF"
         "b",
         "a" + r + "b"},
        {"\xE2\x82", r}, // cut off at the end
        {"\xE2\x82"
         "A",
         r + "A"},                           // cut off in the middle
        {"\xF0\x80\x80", r + r + r},         // overlong: the lead byte alone
        {"\xED\xA0\x80", r + r + r},         // surrogate
        {"\xF4\x90\x80\x80", r + r + r + r}, // above U+10FFFF
        {"\xC0\xAF", r + r},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& [bytes, expected] : cases) EXPECT_EQ(text::from_utf8_lossy(bytes), expected);
}

TEST(PrintPayload, ObjectOrTwoElementArray) {
    struct Case {
        const char* json;
        base::Result<PrintReceiptPayload> expected;
    };
    const auto refused = [](const char* text) { return base::Result<PrintReceiptPayload>(base::fail(text)); };
    const Case cases[] = {
        {R"({"content":"Total 5"})", PrintReceiptPayload{"Total 5", std::nullopt}},
        {R"({"content":"x","printer_name":null})", PrintReceiptPayload{"x", std::nullopt}},
        {R"({"printer_name":"Front","content":"x","copies":3})", PrintReceiptPayload{"x", "Front"}},
        {R"({"content":"x","printer_name":""})", PrintReceiptPayload{"x", ""}},
        {R"({"content":"a\u0000b"})", PrintReceiptPayload{std::string("a\0b", 3), std::nullopt}},
        {R"({"content":"first","content":"last"})", PrintReceiptPayload{"last", std::nullopt}},
        {R"(["x",null])", PrintReceiptPayload{"x", std::nullopt}},
        {R"(["x","Front"])", PrintReceiptPayload{"x", "Front"}},
        {R"("x")", refused(R"(invalid type: string "x", expected struct PrintReceiptPayload)")},
        {"5", refused("invalid type: integer `5`, expected struct PrintReceiptPayload")},
        {"null", refused("invalid type: null, expected struct PrintReceiptPayload")},
        {"true", refused("invalid type: boolean `true`, expected struct PrintReceiptPayload")},
        {"{}", refused("missing field `content`")},
        {R"({"printer_name":"Front"})", refused("missing field `content`")},
        {R"({"content":5})", refused("invalid type: integer `5`, expected a string")},
        {R"({"content":null})", refused("invalid type: null, expected a string")},
        {R"({"content":"x","printer_name":5})", refused("invalid type: integer `5`, expected a string")},
        {R"({"printer_name":5})", refused("invalid type: integer `5`, expected a string")},
        {"[]", refused("invalid length 0, expected struct PrintReceiptPayload with 2 elements")},
        {R"(["x"])", refused("invalid length 1, expected struct PrintReceiptPayload with 2 elements")},
        {R"([5])", refused("invalid type: integer `5`, expected a string")},
        {R"(["x",{}])", refused("invalid type: map, expected a string")},
        {R"(["x",null,1])", refused("invalid length 3, expected fewer elements in array")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto value = shell::json::parse(c.json);
        ASSERT_TRUE(value) << value.error();
        EXPECT_EQ(printer::read_print_receipt_payload(*value), c.expected);
    }
}

TEST(PrinterJson, CompactWithKeysInOrder) {
    EXPECT_EQ(printer::printers_json({}), "[]");
    EXPECT_EQ(printer::printers_json({{"kitchen", false}, {"r\"x\\y\x01", true}}),
              R"([{"name":"kitchen","is_default":false},{"name":"r\"x\\y\u0001","is_default":true}])");
    EXPECT_EQ(printer::print_result_json({true, "Print job submitted"}),
              R"({"success":true,"message":"Print job submitted"})");
    EXPECT_EQ(printer::print_result_json({false, "Print command exited with: exit status: 1"}),
              R"({"success":false,"message":"Print command exited with: exit status: 1"})");
}
