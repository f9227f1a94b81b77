// The process service's refusals, which come before the program ends; its
// exit and restart are shown in the whole-program tests.
#include "service_call.hpp"

#include <gtest/gtest.h>

namespace {

using testing_support::call_service;
using testing_support::refusal;

TEST(ProcessService, ExitStatusesOutOfRangeAreRefused) {
    testing_support::TempDir dir;
    auto app = testing_support::test_app(dir.path);
    const std::string prefix = "invalid args `code` for command `plugin:process|exit`: ";
    const std::pair<std::string, std::string> cases[] = {
        {"{}", "command plugin:process|exit missing required key code"},
        {R"({"code":256})", "an exit status is from 0 to 255"},
        {R"({"code":4294967299})", "an exit status is from 0 to 255"},
        {R"({"code":-1})", "invalid value: integer `-1`, expected u64"},
        {R"({"code":1.5})", "invalid type: floating point `1.5`, expected u64"},
        {R"({"code":"3"})", "invalid type: string \"3\", expected u64"},
    };
    for (const auto& [args, reason] : cases)
        EXPECT_EQ(call_service(app, "plugin:process|exit", args), refusal(prefix + reason)) << args;
    EXPECT_EQ(testing_support::call_service_body(app, "plugin:process|exit", shell::InvokeBody{shell::Bytes{3}}),
              refusal(prefix + "command plugin:process|exit expected a value for key code but the IPC call used a "
                               "bytes payload"));
}

} // namespace
