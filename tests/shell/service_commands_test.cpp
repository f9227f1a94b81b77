// The service commands: the registry of bindings, where a command runs, the
// answer convention and the reading of arguments.
#include "manifest/acl.hpp"
#include "shell/gtk_backend.hpp"
#include "shell/service_commands.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace services = shell::services;

namespace {

TEST(ServiceRegistry, EveryBindingOnceInKeyOrderAndGrantedByTheAccessTable) {
    auto all = services::all_bindings();
    ASSERT_FALSE(all.empty());
    const auto& record = manifest::access_record();
    for (std::size_t i = 0; i < all.size(); ++i) {
        const std::string_view key = all[i].key;
        if (i > 0) {
            EXPECT_LT(all[i - 1].key, key);
        }
        EXPECT_TRUE(key.starts_with("plugin:") && key.find('|') != std::string_view::npos) << key;
        // A binding no page may call would be dead code.
        EXPECT_TRUE(std::any_of(record.allowed.begin(), record.allowed.end(), [&](const shell::AllowedCommand& c) {
            return c.key == key;
        })) << key;
        EXPECT_EQ(services::find_binding(key), &all[i]);
    }
}

// The page relies on every service command it is granted: none may fall
// through to "not supported".
TEST(ServiceRegistry, EveryGrantedServiceCommandIsBound) {
    for (const auto& allowed : manifest::access_record().allowed)
        if (allowed.key.starts_with("plugin:")) {
            EXPECT_NE(services::find_binding(allowed.key), nullptr) << allowed.key;
        }
}

TEST(ServiceRegistry, FindsExactKeysOnly) {
    for (std::string_view bound : {"plugin:event|listen", "plugin:event|emit", "plugin:deep-link|get_current"})
        EXPECT_NE(services::find_binding(bound), nullptr) << bound;
    for (std::string_view unbound :
         {"plugin:event|Listen", "plugin:event|listen ", "plugin:event|liste", "plugin:event|", "plugin:event", "",
          "plugin:window|unmaximize", "get_app_version", "plugin:zzz|z"})
        EXPECT_EQ(services::find_binding(unbound), nullptr) << unbound;
}

// A call from the window "main" of an application without windows.
struct Recorded {
    std::promise<shell::Settlement> settled;
    std::atomic<int> times{0};
};

services::Call call_with(const shell::AppHandle& app, std::string name, std::string_view args,
                         std::shared_ptr<Recorded> r) {
    shell::Invoke invoke{std::move(name), {}, app, shell::Window{app, "main"}, {}};
    invoke.body.data = shell::json::parse(args).value();
    invoke.responder.settle = [r](shell::Settlement s) {
        if (r->times++ == 0) r->settled.set_value(std::move(s));
    };
    return services::Call{std::move(invoke), "http://127.0.0.1:50872/login", "token", true};
}

std::thread::id ran_on;
services::Answer where_am_i(const services::Call&) {
    ran_on = std::this_thread::get_id();
    return services::json_answer("{\"b\":1,\"a\":2}");
}
services::Answer bytes_back(const services::Call&) { return services::bytes_answer({0, 255}); }
services::Answer refuse(const services::Call&) { return base::fail("the disk is full"); }
void later(services::Call call) {
    std::thread([call = std::move(call)] { call.invoke.responder.resolve("true"); }).detach();
}

TEST(ServiceCommands, RunWhereTheBindingSaysAndSettleOnceByTheConvention) {
    testing_support::TempDir dir;
    auto app = testing_support::test_app(dir.path);
    shell::gtk::become_ui_thread();
    struct Case {
        services::Binding binding;
        shell::Settlement::Kind kind;
        std::string text;
        shell::Bytes bytes;
    };
    const Case cases[] = {
        {{"k", services::RunOn::ui_thread, where_am_i}, shell::Settlement::Kind::json, "{\"b\":1,\"a\":2}", {}},
        {{"k", services::RunOn::task, where_am_i}, shell::Settlement::Kind::json, "{\"b\":1,\"a\":2}", {}},
        {{"k", services::RunOn::blocking, where_am_i}, shell::Settlement::Kind::json, "{\"b\":1,\"a\":2}", {}},
        {{"k", services::RunOn::task, bytes_back}, shell::Settlement::Kind::bytes, "", {0, 255}},
        {{"k", services::RunOn::ui_thread, refuse}, shell::Settlement::Kind::error, "the disk is full", {}},
        {{"k", services::RunOn::task, later}, shell::Settlement::Kind::json, "true", {}},
    };
    for (const auto& c : cases) {
        ran_on = {};
        auto r = std::make_shared<Recorded>();
        auto settled = r->settled.get_future();
        services::run(c.binding, call_with(app, "k", "{}", r));
        ASSERT_EQ(settled.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        auto s = settled.get();
        EXPECT_EQ(s.kind, c.kind);
        EXPECT_EQ(s.text, c.text);
        EXPECT_EQ(s.bytes, c.bytes);
        EXPECT_EQ(r->times, 1);
        if (ran_on == std::thread::id{}) continue; // not a handler that says where it ran
        if (c.binding.run_on == services::RunOn::ui_thread) {
            EXPECT_EQ(ran_on, std::this_thread::get_id());
        } else {
            EXPECT_NE(ran_on, std::this_thread::get_id()) << "a task runs on a worker";
        }
    }
}

TEST(ServiceArguments, ReadByKeyWithinBounds) {
    testing_support::TempDir dir;
    auto app = testing_support::test_app(dir.path);
    auto r = std::make_shared<Recorded>();
    const std::string long_text(300, 'x');
    struct Case {
        std::string args;
        const char* want; // the text read, or the error
        bool ok;
    };
    const Case cases[] = {
        {R"({"event":"a"})", "a", true},
        {R"({"event":"a","event":"b"})", "b", true},
        {R"({"event":")" + std::string(256, 'x') + "\"}", nullptr, true},
        {R"({"event":")" + long_text + "\"}",
         "invalid args `event` for command `plugin:event|listen`: a text longer than 256 bytes", false},
        {R"({})",
         "invalid args `event` for command `plugin:event|listen`: command plugin:event|listen missing "
         "required key event",
         false},
        {R"({"event":7})",
         "invalid args `event` for command `plugin:event|listen`: invalid type: integer `7`, expected a string", false},
    };
    for (const auto& c : cases) {
        auto call = call_with(app, "plugin:event|listen", c.args, r);
        auto text = services::arg_text(call.invoke, "event", 256);
        EXPECT_EQ(text.has_value(), c.ok) << c.args;
        if (c.want) {
            EXPECT_EQ(text ? *text : text.error(), c.want) << c.args;
        }
    }
    auto call = call_with(app, "plugin:event|emit_to", "{}", r);
    call.invoke.body.data = shell::Bytes{1, 2};
    EXPECT_EQ(testing_support::error_of(services::arg_value(call.invoke, "target", false)),
              "invalid args `target` for command `plugin:event|emit_to`: command plugin:event|emit_to expected a "
              "value for key target but the IPC call used a bytes payload");
    auto no_window = call_with(app, "plugin:event|emit_to", R"({"target":"main"})", r);
    EXPECT_EQ(testing_support::error_of(services::arg_window(no_window.invoke, "target")),
              "invalid args `target` for command `plugin:event|emit_to`: no window is labelled \"main\"");
    // Absent or null: the calling window, which must exist too.
    for (const char* args : {"{}", R"({"label":null})"}) {
        auto caller = call_with(app, "plugin:window|title", args, r);
        EXPECT_EQ(testing_support::error_of(services::arg_window_or_caller(caller.invoke, "label")),
                  "invalid args `label` for command `plugin:window|title`: no window is labelled \"main\"")
            << args;
    }
}

TEST(ServiceArguments, NumbersWithOrWithoutAFraction) {
    testing_support::TempDir dir;
    auto app = testing_support::test_app(dir.path);
    auto r = std::make_shared<Recorded>();
    struct Case {
        const char* args;
        double want;
        const char* error; // nullptr: read
    };
    const Case cases[] = {
        {R"({"x":0})", 0, nullptr},
        {R"({"x":-12})", -12, nullptr},
        {R"({"x":1.5e3})", 1500, nullptr},
        {R"({"x":-0.25})", -0.25, nullptr},
        {R"({"x":18446744073709551615})", 18446744073709551615.0, nullptr},
        {R"({"x":"1"})", 0, "invalid type: string \"1\", expected f64"},
        {R"({"x":null})", 0, "invalid type: null, expected f64"},
        {R"({"x":[1]})", 0, "invalid type: sequence, expected f64"},
        {R"({})", 0, "command plugin:window|monitor_from_point missing required key x"},
    };
    for (const auto& c : cases) {
        auto call = call_with(app, "plugin:window|monitor_from_point", c.args, r);
        auto x = services::arg_f64(call.invoke, "x");
        if (!c.error) {
            ASSERT_TRUE(x) << c.args << ": " << x.error();
            EXPECT_EQ(*x, c.want) << c.args;
        } else {
            EXPECT_EQ(testing_support::error_of(x),
                      std::string("invalid args `x` for command `plugin:window|monitor_from_point`: ") + c.error)
                << c.args;
        }
    }
}

TEST(ServiceArguments, OptionalOnesAreAbsentOrNullOrOfTheirType) {
    testing_support::TempDir dir;
    auto app = testing_support::test_app(dir.path);
    auto r = std::make_shared<Recorded>();
    struct Case {
        std::string args;
        std::string text; // arg_optional_text("k", 4): the text, "none" or the error's reason
        std::string flag; // arg_bool("k", true): "true", "false" or the error's reason
    } cases[] = {
        {R"({})", "none", "true"},
        {R"({"k":null})", "none", "true"},
        {R"({"k":"abcd"})", "abcd", "invalid type: string \"abcd\", expected a boolean"},
        {R"({"k":"abcde"})", "a text longer than 4 bytes", "invalid type: string \"abcde\", expected a boolean"},
        {R"({"k":false})", "invalid type: boolean `false`, expected a string", "false"},
        {R"({"k":1})", "invalid type: integer `1`, expected a string", "invalid type: integer `1`, expected a boolean"},
    };
    const std::string prefix = "invalid args `k` for command `c`: ";
    for (const auto& c : cases) {
        auto call = call_with(app, "c", c.args, r);
        auto text = services::arg_optional_text(call.invoke, "k", 4);
        EXPECT_EQ(text ? text->value_or("none") : text.error(), text ? c.text : prefix + c.text) << c.args;
        auto flag = services::arg_bool(call.invoke, "k", true);
        EXPECT_EQ(flag ? (*flag ? "true" : "false") : flag.error(), flag ? c.flag : prefix + c.flag) << c.args;
    }
}

struct Counter {
    int n = 0;
};
struct Other {
    int n = 0;
};

TEST(ServiceState, OnePerApplicationAndTypeGoneWithTheApplication) {
    testing_support::TempDir dir;
    auto first = testing_support::test_app(dir.path);
    auto second = testing_support::test_app(dir.path);
    services::app_state<Counter>(first)->n = 1;
    services::app_state<Other>(first)->n = 2;
    services::app_state<Counter>(second)->n = 3;
    EXPECT_EQ(services::app_state<Counter>(first)->n, 1);
    EXPECT_EQ(services::app_state<Other>(first)->n, 2);
    EXPECT_EQ(services::app_state<Counter>(second)->n, 3);
    std::weak_ptr<Counter> kept = services::app_state<Counter>(first);
    first = {};
    (void)services::app_state<Counter>(second); // a later use lets go of what the gone application kept
    EXPECT_TRUE(kept.expired());
}

TEST(ServiceArguments, OptionalValuesTruthsAndByteArrays) {
    testing_support::TempDir dir;
    auto app = testing_support::test_app(dir.path);
    auto r = std::make_shared<Recorded>();
    const std::string prefix = "invalid args `v` for command `plugin:menu|new`: ";
    auto refused = [&](std::string reason) { return prefix + reason; };
    // Each reader's outcome: the value read ("true", "false", "none" for
    // nothing, or the text) or the refusal.
    struct Case {
        std::string args;
        std::string flag;     // arg_bool
        std::string optional; // arg_optional_bool
        std::string text;     // arg_optional_text, at most 4 bytes
    };
    const Case cases[] = {
        {R"({"v":true})", "true", "true", refused("invalid type: boolean `true`, expected a string")},
        {R"({"v":false})", "false", "false", refused("invalid type: boolean `false`, expected a string")},
        {R"({})", refused("command plugin:menu|new missing required key v"), "none", "none"},
        {R"({"v":null})", refused("invalid type: null, expected a boolean"), "none", "none"},
        {R"({"v":"abcd"})", refused("invalid type: string \"abcd\", expected a boolean"),
         refused("invalid type: string \"abcd\", expected a boolean"), "abcd"},
        {R"({"v":"abcde"})", refused("invalid type: string \"abcde\", expected a boolean"),
         refused("invalid type: string \"abcde\", expected a boolean"), refused("a text longer than 4 bytes")},
        {R"({"v":1})", refused("invalid type: integer `1`, expected a boolean"),
         refused("invalid type: integer `1`, expected a boolean"),
         refused("invalid type: integer `1`, expected a string")},
    };
    auto truth = [](bool b) { return std::string(b ? "true" : "false"); };
    for (const auto& c : cases) {
        auto call = call_with(app, "plugin:menu|new", c.args, r);
        auto flag = services::arg_bool(call.invoke, "v");
        auto optional = services::arg_optional_bool(call.invoke, "v");
        auto text = services::arg_optional_text(call.invoke, "v", 4);
        EXPECT_EQ(flag ? truth(*flag) : flag.error(), c.flag) << c.args;
        EXPECT_EQ(optional ? (*optional ? truth(**optional) : "none") : optional.error(), c.optional) << c.args;
        EXPECT_EQ(text ? text->value_or("none") : text.error(), c.text) << c.args;
    }

    struct Bytes {
        std::string value;
        shell::Bytes bytes;
        std::string error;
    };
    const Bytes byte_cases[] = {
        {"[]", {}, ""},
        {"[0,1,255]", {0, 1, 255}, ""},
        {"[1,2,3,4]", {}, prefix + "more than 3 bytes"},
        {"[256]", {}, prefix + "invalid value: integer `256`, expected a byte from 0 to 255"},
        {"[-1]", {}, prefix + "invalid value: integer `-1`, expected a byte from 0 to 255"},
        {"[1.5]", {}, prefix + "invalid value: floating point `1.5`, expected a byte from 0 to 255"},
        {"[\"1\"]", {}, prefix + "invalid value: string \"1\", expected a byte from 0 to 255"},
        {"\"AAEC\"", {}, prefix + "invalid type: string \"AAEC\", expected an array of bytes"},
        {"{}", {}, prefix + "invalid type: map, expected an array of bytes"},
    };
    for (const auto& c : byte_cases) {
        auto bytes = services::arg_byte_array(shell::json::parse(c.value).value(), "v", "plugin:menu|new", 3);
        EXPECT_EQ(testing_support::error_of(bytes), c.error) << c.value;
        if (bytes) {
            EXPECT_EQ(*bytes, c.bytes) << c.value;
        }
    }
}

TEST(BytesReply, MarkedAndInBase64) {
    EXPECT_EQ(shell::bytes_reply_text({}), "b");
    EXPECT_EQ(shell::bytes_reply_text({0, 1, 2, 255}), "bAAEC/w==");
}

} // namespace
