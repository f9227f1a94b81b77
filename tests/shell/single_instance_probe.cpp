// A launch of its own for the single-instance tests, on the bus named by
// DBUS_SESSION_BUS_ADDRESS:
//   single_instance_probe <app id> <timeout ms> <wait: 0|1> [arguments to hand over...]
// With wait 1 it claims only after reading a line on stdin, so the test can
// start several at once. It prints its role ("primary", "handed over",
// "alone: <why>", "error: <text>") as one line. As primary it then prints a
// line per hand-over, "hand-over <hex cwd> <hex argument>...", gives the name
// up on a "release" line (answering "released"), and ends when stdin closes.
#include "shell/single_instance.hpp"

#include <gio/gio.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <unistd.h>

namespace si = shell::single_instance;

namespace {

std::string hex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out = "x"; // never empty, so an empty argument keeps its place
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 0xF]);
    }
    return out;
}

void say(const std::string& line) {
    std::cout << line << std::endl; // flushed: the test reads line by line
}

struct Serving {
    GMainLoop* loop = nullptr;
    si::Launch* launch = nullptr;
};

gboolean on_stdin(GIOChannel* channel, GIOCondition, gpointer data) {
    auto& serving = *static_cast<Serving*>(data);
    gchar* line = nullptr;
    gsize length = 0;
    const GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
    if (status != G_IO_STATUS_NORMAL) {
        g_free(line);
        g_main_loop_quit(serving.loop);
        return G_SOURCE_REMOVE;
    }
    if (std::string_view(line, length).starts_with("release")) {
        const auto released = si::release(*serving.launch->claim);
        say(released ? "released" : "error: " + released.error());
    }
    g_free(line);
    return G_SOURCE_CONTINUE;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <app id> <timeout ms> <wait: 0|1> [arguments...]\n", argv[0]);
        return 64;
    }
    if (std::string_view(argv[3]) == "1") {
        std::string go;
        std::getline(std::cin, go);
    }
    si::Options options;
    options.app_id = argv[1];
    options.bus_timeout = options.hand_over_timeout = std::chrono::milliseconds(std::stol(argv[2]));
    si::HandOver own;
    own.args.assign(argv + 4, argv + argc);
    char cwd[4096];
    own.cwd = getcwd(cwd, sizeof cwd) ? cwd : "";

    auto launch = si::claim_or_hand_over(options, own, [](si::HandOver h) {
        std::string line = "hand-over " + hex(h.cwd);
        for (const std::string& arg : h.args) line += " " + hex(arg);
        say(line);
    });
    if (!launch) {
        say("error: " + launch.error());
        return 1;
    }
    switch (launch->role) {
    case si::Role::handed_over: say("handed over"); return 0;
    case si::Role::alone: say("alone: " + launch->reason); return 0;
    case si::Role::primary: break;
    }
    say("primary");
    Serving serving{g_main_loop_new(nullptr, FALSE), &*launch};
    GIOChannel* in = g_io_channel_unix_new(STDIN_FILENO);
    g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_stdin, &serving);
    g_main_loop_run(serving.loop);
    g_io_channel_unref(in);
    g_main_loop_unref(serving.loop);
    return 0;
}
