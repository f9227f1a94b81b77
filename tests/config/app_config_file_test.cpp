#include "config_fixture.hpp"

#include "config/text.hpp"
#include "manifest/settings.hpp"

#include <functional>

using namespace zanfer_hmis_lib::config;
using config_fixture::Installation;
using config_fixture::sample_config;
namespace fs = std::filesystem;

namespace {

// The record that a text with `"client_id":"c"` and the given changes reads as.
AppConfig defaults_with(const std::function<void(AppConfig&)>& change) {
    AppConfig c;
    c.api_url = "a";
    c.client_id = "c";
    change(c);
    return c;
}

const auto unchanged = [](AppConfig&) {};

} // namespace

TEST(AppConfigReader, ReadableTexts) {
    struct Case {
        const char* name;
        std::string text;
        AppConfig expected;
    } cases[] = {
        {"every field",
         R"({"api_url":"https://api.example.org","cloud_api_url":"https://cloud.example.org",)"
         R"("deployment_mode":"lan_hub","client_id":"desktop-1-a","sync_interval_secs":45,)"
         R"("backup_interval_mins":90,"hub_url":"http://10.0.0.2:8080","facility_id":"fac",)"
         R"("organization_id":"org","setup_completed":true})",
         sample_config()},
        {"keys in another order", R"({"setup_completed":true,"client_id":"c","api_url":"a"})",
         defaults_with([](AppConfig& c) { c.setup_completed = true; })},
        {"unknown keys skipped whatever their value",
         R"({"newer":{"x":[1,null,{"y":2.5}]},"api_url":"a","n":null,"client_id":"c","newer":1})",
         defaults_with(unchanged)},
        {"white space around the value", " \t\r\n{\"api_url\":\"a\",\"client_id\":\"c\"}\n ", defaults_with(unchanged)},
        {"escaped key", R"({"api\u005furl":"a","client_id":"c"})", defaults_with(unchanged)},
        {"mode as a one-key object", R"({"api_url":"a","client_id":"c","deployment_mode":{"web_only":null}})",
         defaults_with([](AppConfig& c) { c.deployment_mode = DeploymentMode::web_only; })},
        {"largest and smallest integers",
         R"({"api_url":"a","client_id":"c","sync_interval_secs":18446744073709551615,"backup_interval_mins":0})",
         defaults_with([](AppConfig& c) {
             c.sync_interval_secs = UINT64_MAX;
             c.backup_interval_mins = 0;
         })},
        {"empty texts", R"({"api_url":"","client_id":"c","cloud_api_url":"","hub_url":""})",
         defaults_with([](AppConfig& c) { c.api_url = c.cloud_api_url = ""; })},
        {"array of every value",
         R"(["https://api.example.org","https://cloud.example.org","lan_hub","desktop-1-a",45,90,)"
         R"("http://10.0.0.2:8080","fac","org",true])",
         sample_config()},
        {"array with defaults for the tail", R"(["a","b","standalone","c"])",
         defaults_with([](AppConfig& c) { c.cloud_api_url = "b"; })},
    };
    for (const auto& c : cases) {
        auto read = read_app_config_json(c.text);
        ASSERT_TRUE(read) << c.name;
        EXPECT_EQ(*read, c.expected) << c.name;
    }
}

TEST(AppConfigReader, UnreadableTexts) {
    struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"empty file", ""},
        {"not JSON", "api_url = a"},
        {"null", "null"},
        {"a string", R"("a")"},
        {"api_url missing", R"({"cloud_api_url":"b","deployment_mode":"standalone","client_id":"c",)"
                            R"("sync_interval_secs":1,"backup_interval_mins":1,"hub_url":"","facility_id":"",)"
                            R"("organization_id":"","setup_completed":true})"},
        {"empty object", "{}"},
        {"empty array", "[]"},
        {"eleven values", R"(["a","b","standalone","c",1,2,"h","f","o",true,1])"},
        {"wrong type in the array", R"(["a",1])"},
        {"mode in capitals", R"({"api_url":"a","deployment_mode":"LAN_HUB"})"},
        {"unknown mode", R"({"api_url":"a","deployment_mode":"hub"})"},
        {"mode null", R"({"api_url":"a","deployment_mode":null})"},
        {"mode object with a value", R"({"api_url":"a","deployment_mode":{"lan_hub":1}})"},
        {"mode object with two keys", R"({"api_url":"a","deployment_mode":{"lan_hub":null,"web_only":null}})"},
        {"mode object with an unknown key", R"({"api_url":"a","deployment_mode":{"Lan_hub":null}})"},
        {"interval 30.0", R"({"api_url":"a","sync_interval_secs":30.0})"},
        {"interval -1", R"({"api_url":"a","sync_interval_secs":-1})"},
        {"interval -0", R"({"api_url":"a","sync_interval_secs":-0})"},
        {"backup interval -0", R"({"api_url":"a","backup_interval_mins":-0})"},
        {"interval 1e2", R"({"api_url":"a","backup_interval_mins":1e2})"},
        {"interval above 64 bits", R"({"api_url":"a","backup_interval_mins":18446744073709551616})"},
        {"interval as a string", R"({"api_url":"a","sync_interval_secs":"30"})"},
        {"null hub_url", R"({"api_url":"a","hub_url":null})"},
        {"number api_url", R"({"api_url":1})"},
        {"setup_completed as text", R"({"api_url":"a","setup_completed":"true"})"},
        {"setup_completed as 1", R"({"api_url":"a","setup_completed":1})"},
        {"repeated api_url", R"({"api_url":"a","api_url":"a"})"},
        {"repeated hub_url", R"({"api_url":"a","hub_url":"","hub_url":""})"},
        {"text after the brace", R"({"api_url":"a"} x)"},
        {"two values", R"({"api_url":"a"}{"api_url":"a"})"},
        {"byte-order mark", "\xEF\xBB\xBF{\"api_url\":\"a\"}"},
        {"invalid UTF-8 in a text", "{\"api_url\":\"\xC3\x28\"}"},
        {"invalid UTF-8 in an unknown key's value", "{\"api_url\":\"a\",\"x\":\"\xFF\"}"},
        {"truncated", R"({"api_url":"a","hub_u)"},
    };
    for (const auto& c : cases) EXPECT_FALSE(read_app_config_json(c.text)) << c.name;
}

TEST(AppConfigReader, AbsentKeysTakeDefaults) {
    auto a = read_app_config_json(R"({"api_url":"x"})");
    auto b = read_app_config_json(R"({"api_url":"x"})");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->cloud_api_url, default_cloud_api_url());
    EXPECT_EQ(a->cloud_api_url, staging_api_endpoint);
    EXPECT_EQ(a->deployment_mode, DeploymentMode::standalone);
    EXPECT_EQ(a->sync_interval_secs, 30u);
    EXPECT_EQ(a->backup_interval_mins, 30u);
    EXPECT_FALSE(a->setup_completed);
    EXPECT_TRUE(a->client_id.starts_with(client_id_prefix)) << a->client_id;
    EXPECT_NE(a->client_id, b->client_id) << "each read makes a new id";
}

TEST(AppConfigWriter, IndentedAndCompactForms) {
    AppConfig c = sample_config();
    c.facility_id = "q\"b\\s/\n\x01é";
    EXPECT_EQ(write_app_config_indented(c),
              "{\n"
              "  \"api_url\": \"https://api.example.org\",\n"
              "  \"cloud_api_url\": \"https://cloud.example.org\",\n"
              "  \"deployment_mode\": \"lan_hub\",\n"
              "  \"client_id\": \"desktop-1-a\",\n"
              "  \"sync_interval_secs\": 45,\n"
              "  \"backup_interval_mins\": 90,\n"
              "  \"hub_url\": \"http://10.0.0.2:8080\",\n"
              "  \"facility_id\": \"q\\\"b\\\\s/\\n\\u0001é\",\n"
              "  \"organization_id\": \"org\",\n"
              "  \"setup_completed\": true\n"
              "}");
    EXPECT_EQ(write_app_config_compact(c),
              R"({"api_url":"https://api.example.org","cloud_api_url":"https://cloud.example.org",)"
              R"("deployment_mode":"lan_hub","client_id":"desktop-1-a","sync_interval_secs":45,)"
              R"("backup_interval_mins":90,"hub_url":"http://10.0.0.2:8080","facility_id":"q\"b\\s/\n\u0001é",)"
              R"("organization_id":"org","setup_completed":true})");
}

TEST(DeploymentModeNames, ExactAndBothWays) {
    for (DeploymentMode m : deployment_modes) EXPECT_EQ(parse_deployment_mode(deployment_mode_name(m)), m);
    EXPECT_EQ(deployment_mode_name(DeploymentMode::lan_client), "lan_client");
    for (const char* bad : {"Standalone", "lan-client", "lan_hub ", ""})
        EXPECT_EQ(parse_deployment_mode(bad), std::nullopt) << bad;
}

namespace {
std::chrono::system_clock::time_point at_nanos(std::int64_t ns) {
    return std::chrono::system_clock::time_point(std::chrono::nanoseconds(ns));
}
std::chrono::system_clock::time_point fixed_clock() { return at_nanos(1700000000123456789); }
std::chrono::system_clock::time_point before_epoch() { return at_nanos(-5'000'000'000); }
// Two readings a millisecond apart.
std::int64_t ticking_now = 0;
std::chrono::system_clock::time_point ticking_clock() {
    auto t = at_nanos(ticking_now);
    ticking_now += 1'000'000;
    return t;
}
} // namespace

TEST(ClientId, PrefixMillisAndHexNanos) {
    EXPECT_EQ(generate_client_id(fixed_clock), "desktop-1700000000123-17979cfe3d85cd15");
    EXPECT_EQ(generate_client_id(before_epoch), "desktop-0-0");
    ticking_now = 2'000'000;
    EXPECT_EQ(generate_client_id(ticking_clock), "desktop-2-2dc6c0") << "millis then nanos, read separately";
}

TEST(NormalizeApiUrl, TrimsThenDropsSlashes) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"https://x.example", "https://x.example"},
        {"  https://x.example//  ", "https://x.example"},
        {"https://x.example /", "https://x.example "},
        {"\xC2\xA0https://x.example/\xE3\x80\x80", "https://x.example"},    // no-break space, ideographic space
        {"\xE2\x80\xA8https://x.example\xC2\x85", "https://x.example"},     // line separator, next line
        {"https://x.example\xE2\x80\x8B", "https://x.example\xE2\x80\x8B"}, // zero-width space is not white space
        {"", std::string(production_api_endpoint)},
        {" \t\n", std::string(production_api_endpoint)},
        {"///", std::string(production_api_endpoint)},
        {std::string(retired_api_endpoint) + "/ ", std::string(production_api_endpoint)},
        {"HTTPS://HMIS-API.ZANFER.COM", "HTTPS://HMIS-API.ZANFER.COM"},
        {"http://", "http:"},
        {"https://x.example\xC2", "https://x.example\xC2"}, // a broken sequence is kept as text
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_api_url(c.in), c.out) << c.in;
}

TEST(TrimWhiteSpace, EveryWhiteSpaceCodePointAndNothingElse) {
    const char* spaces[] = {
        "\t",           "\n",           "\v",           "\f",           "\r",           " ",
        "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x8A", "\xE2\x80\xA8",
        "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
    for (const char* s : spaces) EXPECT_EQ(trim_white_space(std::string(s) + "x" + s), "x") << s;
    const char* kept[] = {"\xE2\x80\x8B", "\xEF\xBB\xBF", "\x80", "\xE2\x80", "\xC0\xA0"};
    for (const char* s : kept) EXPECT_EQ(trim_white_space(s), s) << "not white space";
}

TEST(AppConfigFile, AbsentFileGivesFreshRecordsAndWritesNothing) {
    Installation inst;
    AppConfig a = AppConfig::load(inst.app);
    AppConfig b = AppConfig::load(inst.app);
    EXPECT_EQ(a.api_url, production_api_endpoint);
    EXPECT_EQ(a.cloud_api_url, staging_api_endpoint);
    EXPECT_NE(a.client_id, b.client_id);
    EXPECT_TRUE(AppConfig::is_first_run(inst.app));
    EXPECT_TRUE(fs::is_directory(inst.data)) << "looking up the path creates the directory";
    EXPECT_TRUE(inst.entries().empty());
}

TEST(AppConfigFile, SavesTheIndentedFormAndReadsItBack) {
    Installation inst;
    AppConfig c = sample_config();
    // Texts that need escaping, "/" and non-ASCII in every text field; api
    // addresses end in neither space nor "/" so that loading keeps them.
    c.api_url = "https://a.example/p?q=\"x\"\\y\x1f\xC3\xA9";
    c.cloud_api_url = "https://c.example/\xE2\x82\xAC";
    c.client_id = "id\t\"1\"";
    c.hub_url = "http://h/\\";
    c.facility_id = "f\r\n/\xF0\x9F\x8F\xA5";
    c.organization_id = std::string("o\0\x7f", 3);
    c.sync_interval_secs = UINT64_MAX;
    c.backup_interval_mins = 0;
    c.deployment_mode = DeploymentMode::web_only;
    ASSERT_TRUE(c.save(inst.app));
    EXPECT_EQ(inst.config_text(), write_app_config_indented(c));
    EXPECT_TRUE(inst.config_text().ends_with("\n}"));
    EXPECT_EQ(AppConfig::load(inst.app), c);
    EXPECT_FALSE(AppConfig::is_first_run(inst.app));
    EXPECT_EQ(inst.entries(), std::vector<std::string>{"config.json"}) << "no temporary file left";
}

TEST(AppConfigFile, LoadNormalizesAddressesAndResetsSetupForTheRetiredEndpoint) {
    struct Case {
        std::string api_url;
        std::string cloud_api_url;
        std::string want_api;
        std::string want_cloud;
        bool want_setup;
    } cases[] = {
        {" https://x.example/// ", "https://c.example/", "https://x.example", "https://c.example", true},
        {std::string(retired_api_endpoint), "", std::string(production_api_endpoint),
         std::string(production_api_endpoint), false},
        {"\xC2\xA0" + std::string(retired_api_endpoint) + "//", "x", std::string(production_api_endpoint), "x", false},
        {"HTTPS://HMIS-API.ZANFER.COM", "x", "HTTPS://HMIS-API.ZANFER.COM", "x", true},
        {"https://x.example", std::string(retired_api_endpoint), "https://x.example",
         std::string(production_api_endpoint), true},
    };
    for (const auto& c : cases) {
        Installation inst;
        inst.write_config(R"({"api_url":)" + shell::json::quote(c.api_url) + R"(,"cloud_api_url":)" +
                          shell::json::quote(c.cloud_api_url) + R"(,"setup_completed":true})");
        std::string before = inst.config_text();
        AppConfig loaded = AppConfig::load(inst.app);
        EXPECT_EQ(loaded.api_url, c.want_api) << c.api_url;
        EXPECT_EQ(loaded.cloud_api_url, c.want_cloud) << c.api_url;
        EXPECT_EQ(loaded.setup_completed, c.want_setup) << c.api_url;
        EXPECT_EQ(AppConfig::is_first_run(inst.app), !c.want_setup) << c.api_url;
        EXPECT_EQ(inst.config_text(), before) << "loading never writes";
    }
}

TEST(AppConfigFile, UnreadableFileReadsAsFreshRecord) {
    Installation inst;
    inst.write_config(R"({"api_url":"https://x.example","setup_completed":true,"hub_url":null})");
    AppConfig loaded = AppConfig::load(inst.app);
    EXPECT_EQ(loaded.api_url, production_api_endpoint);
    EXPECT_FALSE(loaded.setup_completed);
    EXPECT_TRUE(AppConfig::is_first_run(inst.app));
    EXPECT_EQ(load_api_url(inst.app), production_api_endpoint);
}

TEST(AppConfigFile, PathServiceFailuresNameTheStep) {
    testing_support::TempDir dir;
    testing_support::write_text(dir.path / "file", "x");
    struct Case {
        base::Result<fs::path> data_dir;
        std::string error;
    } cases[] = {
        {base::fail("unknown path"), "Failed to get app data dir: unknown path"},
        {dir.path / "file" / "data", "Failed to create app data dir: Not a directory (os error 20)"},
    };
    for (const auto& c : cases) {
        shell::PathService paths = shell::paths_under(dir.path, dir.path);
        paths.app_data_dir = c.data_dir;
        auto app = shell::make_app(manifest::builtin_settings(), paths);
        EXPECT_EQ(AppConfig::config_path(app).error(), c.error);
        EXPECT_EQ(KeyStore::path(app).error(), c.error);
        EXPECT_EQ(AppConfig().save(app).error(), c.error);
        EXPECT_EQ(KeyStore().save(app).error(), c.error);
        EXPECT_EQ(AppConfig::load(app).api_url, production_api_endpoint);
        EXPECT_TRUE(AppConfig::is_first_run(app));
        EXPECT_EQ(KeyStore::load(app), KeyStore{});
    }
}
