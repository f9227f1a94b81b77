// Printing through a real CUPS scheduler of the test's own: its configuration,
// state and spool live in a temporary directory, it listens only on a Unix
// socket there, and its queues deliver through a backend that appends each
// job's bytes to a file.
#include "commands/printer/printer.hpp"

#include "printer_support.hpp"
#include "shell/child.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <thread>

namespace printer = zanfer_hmis_lib::commands::printer;
using namespace std::chrono_literals;
using printer::PrinterInfo;
using printer::PrintResult;
using printer_support::ScopedEnv;
using testing_support::read_text;
using testing_support::run_quietly;
using testing_support::write_text;

namespace {

namespace fs = std::filesystem;

constexpr const char* cupsd_program = "/usr/sbin/cupsd";
constexpr const char* system_server_bin = "/usr/lib/cups";

template <class Done>
bool poll_until(Done done, std::chrono::milliseconds limit = 15s) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(10ms))
        if (done()) return true;
    return done();
}

class PrivateSpooler : public testing::Test {
protected:
    testing_support::TempDir dir;
    fs::path conf = dir.path / "conf";
    fs::path server_bin = dir.path / "bin";
    fs::path socket = dir.path / "cups.sock";
    fs::path out = dir.path / "out";
    std::shared_ptr<shell::SharedChild> cupsd;
    std::vector<std::unique_ptr<ScopedEnv>> env;

    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "a private cupsd needs root (its backends must be owned by root)";
        if (!fs::exists(cupsd_program) || !fs::exists(fs::path(system_server_bin) / "daemon/cups-exec"))
            GTEST_SKIP() << "CUPS is not installed (no " << cupsd_program << ")";
        write_configuration();
        shell::Command cmd;
        cmd.program = cupsd_program;
        cmd.args = {"-f", "-c", (conf / "cupsd.conf").string(), "-s", (conf / "cups-files.conf").string()};
        cmd.stdin_ = shell::Stdio::null();
        cmd.stdout_ = shell::Stdio::to_file(dir.path / "cupsd.out");
        cmd.stderr_ = shell::Stdio::to_file(dir.path / "cupsd.out");
        cmd.die_with_parent = true;
        auto started = shell::spawn(cmd);
        if (!started) GTEST_SKIP() << "cupsd cannot be started: " << started.error();
        cupsd = *started;
        const bool listening = poll_until([&] { return fs::exists(socket) || exited(); }, 10s) && !exited();
        if (!listening)
            GTEST_SKIP() << "cupsd did not start: " << read_text(dir.path / "cupsd.out")
                         << read_text(dir.path / "log/error_log");
        // The tools reach only this scheduler, with no default from outside it.
        env.push_back(std::make_unique<ScopedEnv>("CUPS_SERVER", socket.string()));
        env.push_back(std::make_unique<ScopedEnv>("CUPS_SERVERROOT", conf.string()));
        env.push_back(std::make_unique<ScopedEnv>("HOME", dir.path.string()));
        env.push_back(std::make_unique<ScopedEnv>("LPDEST", std::nullopt));
        env.push_back(std::make_unique<ScopedEnv>("PRINTER", std::nullopt));
    }

    void TearDown() override {
        env.clear();
        if (!cupsd) return;
        ::kill(cupsd->pid, SIGTERM);
        if (!poll_until([&] { return exited(); }, 5s)) (void)cupsd->kill();
        (void)cupsd->wait();
    }

    bool exited() {
        auto status = cupsd->try_wait();
        return !status || status->has_value();
    }

    void write_configuration() {
        for (const char* d : {"conf/ppd", "conf/ssl", "state", "cache", "spool/tmp", "log", "out", "bin/backend"})
            fs::create_directories(dir.path / d);
        for (const char* d : {"daemon", "filter", "notifier", "cgi-bin", "monitor", "driver"})
            fs::create_directory_symlink(fs::path(system_server_bin) / d, server_bin / d);
        // Mode 0700 makes cupsd run the backend as root, so it may write here.
        printer_support::write_script(
            server_bin / "backend/zanfer-capture",
            "[ $# -eq 0 ] && { echo 'direct zanfer-capture \"Unknown\" \"Capture\"'; exit 0; }\n"
            "out=\"${DEVICE_URI#zanfer-capture:}\"\n"
            "if [ -n \"$6\" ]; then cat \"$6\" >> \"$out\"; else cat >> \"$out\"; fi",
            fs::perms::owner_all);
        for (const char* f : {"raw.types", "raw.convs"})
            if (fs::exists(fs::path("/etc/cups") / f)) fs::copy_file(fs::path("/etc/cups") / f, conf / f);
        const std::string root = dir.path.string();
        write_text(conf / "cups-files.conf",
                   "ServerRoot " + conf.string() + "\nStateDir " + root + "/state\nCacheDir " + root +
                       "/cache\nRequestRoot " + root + "/spool\nTempDir " + root + "/spool/tmp\nServerBin " +
                       server_bin.string() + "\nAccessLog " + root + "/log/access_log\nErrorLog " + root +
                       "/log/error_log\nPageLog " + root + "/log/page_log\nSystemGroup root\n");
        write_text(conf / "cupsd.conf",
                   "Listen " + socket.string() +
                       "\nBrowsing No\nWebInterface No\nLogLevel warn\n"
                       "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                       "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n");
    }

    // A raw queue (no driver) whose jobs are appended to out/<name>.
    void add_queue(const std::string& name) {
        ASSERT_TRUE(run_quietly("lpadmin", {"-p", name, "-E", "-v", "zanfer-capture:" + (out / name).string()}))
            << "lpadmin could not add " << name;
    }
    void set_default(const std::string& name) { ASSERT_TRUE(run_quietly("lpadmin", {"-d", name})); }

    // Waits for the queue's file to hold as many bytes as expected, then gives it.
    std::string delivered(const std::string& name, std::size_t expected_size) {
        const fs::path file = out / name;
        poll_until([&] {
            std::error_code ec;
            return fs::file_size(file, ec) >= expected_size && !ec;
        });
        return read_text(file);
    }
};

} // namespace

TEST_F(PrivateSpooler, ListsTheQueuesWithTheDefaultMarked) {
    EXPECT_TRUE(printer::list_printers().empty());
    add_queue("kitchen");
    add_queue("receipts");
    EXPECT_THAT(printer::list_printers(),
                testing::UnorderedElementsAre(PrinterInfo{"kitchen", false}, PrinterInfo{"receipts", false}));
    set_default("receipts");
    EXPECT_THAT(printer::list_printers(),
                testing::UnorderedElementsAre(PrinterInfo{"kitchen", false}, PrinterInfo{"receipts", true}));
}

TEST_F(PrivateSpooler, DeliversExactlyTheBytesSent) {
    add_queue("kitchen");
    add_queue("receipts");
    set_default("receipts");
    auto nul_payload = shell::json::parse(R"({"content":"A\u0000B\u0000\n","printer_name":"kitchen"})");
    ASSERT_TRUE(nul_payload);
    auto with_nul = printer::read_print_receipt_payload(*nul_payload);
    ASSERT_TRUE(with_nul) << with_nul.error();
    const printer::PrintReceiptPayload jobs[] = {
        {"RECEIPT 0001\nTotal 12.50\n\x1B@", "kitchen"},
        {"Caf\xC3\xA9 \xE2\x82\xAC 3,00 \xE2\x9C\x93\n", "kitchen"},
        *with_nul,
        {"to the default\n", std::nullopt},
        {std::string(100000, 'z'), std::nullopt},
    };
    std::map<std::string, std::string> expected;
    for (const auto& job : jobs) {
        SCOPED_TRACE(job.printer_name.value_or("(default)"));
        const std::string queue = job.printer_name.value_or("receipts");
        EXPECT_EQ(printer::print_receipt(job), (PrintResult{true, "Print job submitted"}));
        // One job at a time, so the file shows each job's bytes in order.
        expected[queue] += job.content;
        EXPECT_EQ(delivered(queue, expected[queue].size()), expected[queue]);
    }
}

TEST_F(PrivateSpooler, QueueThatDoesNotExistIsRefusedByLp) {
    add_queue("receipts");
    // lp refuses before it reads its input, so the receipt is written either
    // before lp has ended or after: both are a refusal, and neither may end
    // this test, which leaves SIGPIPE at its default.
    auto old = std::signal(SIGPIPE, SIG_DFL);
    for (const char* queue : {"no-such-queue", ""}) {
        auto result = printer::print_receipt({"receipt", queue});
        EXPECT_FALSE(result.success) << queue;
        EXPECT_THAT(result.message, testing::AnyOf("Print command exited with: exit status: 1",
                                                   "Failed to write to printer: Broken pipe (os error 32)"))
            << queue;
    }
    std::signal(SIGPIPE, old);
    EXPECT_FALSE(fs::exists(out / "receipts")) << "nothing was printed";
}
