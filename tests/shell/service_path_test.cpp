// The path service's commands as a page calls them.
#include "service_call.hpp"
#include "shell/path_ops.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using testing_support::answer;
using testing_support::call_service;
using testing_support::refusal;

std::string quoted(const std::string& text) { return shell::json::quote(text); }

TEST(PathService, AnswersAndRefusals) {
    testing_support::TempDir dir;
    auto app = testing_support::test_app(dir.path);
    const std::string root = dir.path.string();
    const std::string cwd = shell::current_dir();
    const char* home = std::getenv("HOME");
    ASSERT_TRUE(home && *home);
    const std::string long_path(shell::path_ops::max_path_bytes + 1, 'p');
    std::string many = "[";
    for (std::size_t i = 0; i <= shell::path_ops::max_paths; ++i) many += i ? ",\"a\"" : "\"a\"";
    many += "]";
    struct Case {
        std::string name;
        std::string args;
        testing_support::Expected want;
    };
    const Case cases[] = {
        {"plugin:path|join", R"({"paths":["/a","b/../c","","d/"]})", answer(R"("/a/c/d/")")},
        {"plugin:path|join", R"({"paths":[]})", answer(R"(".")")},
        {"plugin:path|join", R"({"paths":"a"})",
         refusal("invalid args `paths` for command `plugin:path|join`: invalid type: string \"a\", expected a "
                 "sequence")},
        {"plugin:path|join", R"({"paths":["a",1]})",
         refusal("invalid args `paths` for command `plugin:path|join`: invalid type: integer `1`, expected a "
                 "string")},
        {"plugin:path|join", R"({"paths":[")" + long_path + "\"]}",
         refusal("invalid args `paths` for command `plugin:path|join`: a text longer than 4096 bytes")},
        {"plugin:path|join", R"({"paths":)" + many + "}",
         refusal("invalid args `paths` for command `plugin:path|join`: more than 256 texts")},
        {"plugin:path|join", "{}",
         refusal("invalid args `paths` for command `plugin:path|join`: command plugin:path|join missing required key "
                 "paths")},
        {"plugin:path|normalize", R"({"path":"a//b/./../c/"})", answer(R"("a/c/")")},
        {"plugin:path|normalize", R"({"path":"/../x"})", answer(R"("/x")")},
        {"plugin:path|normalize", R"({"path":null})",
         refusal("invalid args `path` for command `plugin:path|normalize`: invalid type: null, expected a string")},
        {"plugin:path|resolve", R"({"paths":["x","/y","z"]})", answer(R"("/y/z")")},
        {"plugin:path|resolve", R"({"paths":["x/.."]})", answer(quoted(cwd))},
        {"plugin:path|resolve", R"({"paths":["x"]})", answer(quoted(cwd == "/" ? "/x" : cwd + "/x"))},
        {"plugin:path|dirname", R"({"path":"/a/b/"})", answer(R"("/a")")},
        {"plugin:path|dirname", R"({"path":"a"})", answer(R"(".")")},
        {"plugin:path|basename", R"({"path":"/a/report.pdf"})", answer(R"("report.pdf")")},
        {"plugin:path|basename", R"({"path":"/a/report.pdf","ext":".pdf"})", answer(R"("report")")},
        {"plugin:path|basename", R"({"path":"/a/report.pdf","ext":null})", answer(R"("report.pdf")")},
        {"plugin:path|basename", R"({"path":"/a/report.pdf","ext":3})",
         refusal("invalid args `ext` for command `plugin:path|basename`: invalid type: integer `3`, expected a "
                 "string")},
        {"plugin:path|extname", R"({"path":"/a/b.tar.gz"})", answer(R"(".gz")")},
        {"plugin:path|extname", R"({"path":".profile"})", answer(R"("")")},
        {"plugin:path|is_absolute", R"({"path":"/a"})", answer("true")},
        {"plugin:path|is_absolute", R"({"path":"a/b"})", answer("false")},
        {"plugin:path|is_absolute", R"({"path":""})", answer("false")},
        {"plugin:path|is_absolute", R"({"path":")" + long_path + "\"}",
         refusal("invalid args `path` for command `plugin:path|is_absolute`: a text longer than 4096 bytes")},
        {"plugin:path|resolve_directory", R"({"directory":"app_data"})", answer(quoted(root + "/data"))},
        {"plugin:path|resolve_directory", R"({"directory":"app_log"})", answer(quoted(root + "/data/logs"))},
        {"plugin:path|resolve_directory", R"({"directory":"app_config","path":"x/../settings.json"})",
         answer(quoted(root + "/config/settings.json"))},
        {"plugin:path|resolve_directory", R"({"directory":"app_cache","path":null})", answer(quoted(root + "/cache"))},
        {"plugin:path|resolve_directory", R"({"directory":"resource"})", answer(quoted(root + "/resources"))},
        {"plugin:path|resolve_directory", R"({"directory":"home"})", answer(quoted(home))},
        {"plugin:path|resolve_directory", R"({"directory":"AppData"})", refusal("unknown directory name: \"AppData\"")},
        {"plugin:path|resolve_directory", R"({"directory":")" + std::string(65, 'd') + "\"}",
         refusal("invalid args `directory` for command `plugin:path|resolve_directory`: a text longer than 64 "
                 "bytes")},
        {"plugin:path|resolve_directory", R"({"directory":"app_data","path":7})",
         refusal("invalid args `path` for command `plugin:path|resolve_directory`: invalid type: integer `7`, "
                 "expected a string")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(call_service(app, c.name, c.args), c.want) << c.name << " " << c.args.substr(0, 80);
}

TEST(PathService, FoldersThatAreNotTextAreRefused) {
    testing_support::TempDir dir;
    auto app = testing_support::test_app(dir.path);
    app.core->paths.app_data_dir = shell::fs::path("/data/\xff\xfe");
    EXPECT_EQ(call_service(app, "plugin:path|resolve_directory", R"({"directory":"app_data"})"),
              refusal("the path \"/data/\xef\xbf\xbd\xef\xbf\xbd\" is not valid UTF-8"));
    app.core->paths.app_cache_dir = base::fail("unknown path");
    EXPECT_EQ(call_service(app, "plugin:path|resolve_directory", R"({"directory":"app_cache"})"),
              refusal("unknown path"));
}

TEST(PathService, ByteBodiesHaveNoKeys) {
    testing_support::TempDir dir;
    auto app = testing_support::test_app(dir.path);
    EXPECT_EQ(testing_support::call_service_body(app, "plugin:path|join", shell::InvokeBody{shell::Bytes{1}}),
              refusal("invalid args `paths` for command `plugin:path|join`: command plugin:path|join expected a "
                      "value for key paths but the IPC call used a bytes payload"));
}

} // namespace
