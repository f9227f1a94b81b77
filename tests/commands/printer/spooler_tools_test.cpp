// The spooler tools replaced by scripts first in the search path: what `lp`
// and `lpstat` are given, and how each of their endings is reported.
#include "commands/printer/printer.hpp"

#include "printer_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <pthread.h>
#include <thread>

namespace printer = zanfer_hmis_lib::commands::printer;
using printer::PrintResult;
using printer_support::ScopedEnv;
using printer_support::write_script;
using testing_support::read_text;

namespace {

// A directory of fake tools, searched before the real ones.
struct FakeTools {
    testing_support::TempDir dir;
    std::filesystem::path bin = dir.path / "bin";
    ScopedEnv path{"PATH", bin.string() + ":/usr/bin:/bin"};

    FakeTools() { std::filesystem::create_directories(bin); }
    void add(const char* name, std::string_view body) { write_script(bin / name, body); }
    std::filesystem::path file(const char* name) const { return dir.path / name; }
};

std::vector<std::string> split_nul(const std::string& s) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t end; (end = s.find('\0', start)) != std::string::npos; start = end + 1)
        parts.push_back(s.substr(start, end - start));
    return parts;
}

// Children of this process, running or ended but not yet reaped.
int children_left() {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string stat = read_text(entry.path() / "stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == ::getpid()) ++count;
    }
    return count;
}

} // namespace

TEST(PrintReceipt, LpGetsItsArgumentsAndTheContentWhole) {
    FakeTools tools;
    tools.add("lp", "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > " + tools.file("args").string() + "\ncat > " +
                        tools.file("input").string());
    struct Case {
        std::optional<std::string> printer_name;
        std::string content;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {std::nullopt, "Total: 12,50 \xE2\x82\xAC\n", {"-o", "raw"}},
        {"", "x", {"-d", "", "-o", "raw"}},
        {"Front desk", std::string("a\0b\r\n", 5), {"-d", "Front desk", "-o", "raw"}},
        {"receipts", "", {"-d", "receipts", "-o", "raw"}},
        {"receipts", std::string(300000, 'r'), {"-d", "receipts", "-o", "raw"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.printer_name.value_or("(none)"));
        EXPECT_EQ(printer::print_receipt({c.content, c.printer_name}), (PrintResult{true, "Print job submitted"}));
        EXPECT_EQ(split_nul(read_text(tools.file("args"))), c.args);
        EXPECT_EQ(read_text(tools.file("input")), c.content);
    }
}

TEST(PrintReceipt, EveryEndingOfLpIsReported) {
    FakeTools tools;
    const std::pair<std::string, std::string> cases[] = {
        {"cat >/dev/null; exit 0", "Print job submitted"},
        {"cat >/dev/null; exit 1", "Print command exited with: exit status: 1"},
        {"cat >/dev/null; exit 255", "Print command exited with: exit status: 255"},
        {"cat >/dev/null; kill -9 $$", "Print command exited with: signal: 9 (SIGKILL)"},
        {"cat >/dev/null; kill -TERM $$", "Print command exited with: signal: 15 (SIGTERM)"},
    };
    for (const auto& [script, message] : cases) {
        SCOPED_TRACE(script);
        tools.add("lp", script);
        EXPECT_EQ(printer::print_receipt({"receipt", "receipts"}),
                  (PrintResult{message == "Print job submitted", message}));
    }
}

TEST(PrintReceipt, LpMissingFromTheSearchPath) {
    testing_support::TempDir empty;
    ScopedEnv path("PATH", empty.path.string());
    EXPECT_EQ(printer::print_receipt({"receipt", std::nullopt}),
              (PrintResult{false, "Failed to start print command: No such file or directory (os error 2)"}));
}

TEST(PrintReceipt, LpThatEndsBeforeReadingIsAWriteFailureNotOurEnd) {
    const struct {
        const char* what;
        void (*disposition)(int);
    } cases[] = {
        {"SIGPIPE ignored, as the program does from its start", SIG_IGN},
        {"SIGPIPE at its default, which ends this test if it comes", SIG_DFL},
    };
    for (const auto& c : cases) {
        auto old = std::signal(SIGPIPE, c.disposition);
        FakeTools tools;
        tools.add("lp", "exit 0");
        // More than a pipe holds: the write is still going when lp ends.
        const auto result = printer::print_receipt({std::string(4 << 20, 'x'), "receipts"});
        EXPECT_EQ(result, (PrintResult{false, "Failed to write to printer: Broken pipe (os error 32)"})) << c.what;
        sigset_t pending, blocked;
        sigpending(&pending);
        pthread_sigmask(SIG_SETMASK, nullptr, &blocked);
        EXPECT_FALSE(sigismember(&pending, SIGPIPE)) << c.what << ": the signal the write raised is taken back";
        EXPECT_FALSE(sigismember(&blocked, SIGPIPE)) << c.what << ": and the thread's mask is as it was";
        std::signal(SIGPIPE, old);
        // It is not waited for, yet reaped off this thread, not left behind as a
        // zombie. (It may still be ending when the write fails: its pipe is
        // closed before it becomes a zombie.)
        for (int i = 0; i < 1000 && children_left() > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(children_left(), 0) << c.what;
    }
}

TEST(PrintReceipt, WritesOneDiagnosticLine) {
    FakeTools tools;
    tools.add("lp", "cat >/dev/null");
    testing_support::CapturedLog log;
    printer::print_receipt({"Caf\xC3\xA9!", "Front \"desk\"\n"});
    printer::print_receipt({"", std::nullopt});
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, diag::Level::info);
    EXPECT_EQ(lines[0].target, "zanfer_hmis_lib::commands::printer");
    EXPECT_EQ(lines[0].message, R"(Print receipt requested (printer: Some("Front \"desk\"\n"), content length: 6))");
    EXPECT_EQ(lines[1].message, "Print receipt requested (printer: None, content length: 0)");
}

TEST(ListPrinters, ReadsBothQueriesWhateverTheirStatusAndNoise) {
    FakeTools tools;
    // Both pipes are filled well past their buffers, the input must be the
    // null device, and the tool fails: none of it may stall or change the list.
    tools.add("lpstat",
              "[ \"$(readlink /proc/self/fd/0)\" = /dev/null ] || exit 0\n"
              "head -c 300000 /dev/zero | tr '\\0' e >&2\n"
              "case \"$1\" in\n"
              "  -p) printf 'printer kitchen is idle.\\r\\n'; head -c 300000 /dev/zero | tr '\\0' '\\n';"
              " printf 'printer receipts is idle.\\n' ;;\n"
              "  -d) printf 'system default destination: receipts\\n' ;;\n"
              "esac\n"
              "exit 3");
    EXPECT_EQ(printer::list_printers(), (std::vector<printer::PrinterInfo>{{"kitchen", false}, {"receipts", true}}));
}

TEST(ListPrinters, LpstatMissingGivesAnEmptyList) {
    testing_support::TempDir empty;
    ScopedEnv path("PATH", empty.path.string());
    EXPECT_TRUE(printer::list_printers().empty());
}
