// Work handed to the UI thread, seen without a display: the GLib default
// context stands in for the loop, and the test's thread for the UI thread.
#include "shell/gtk_backend.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// Runs what the default context has ready, highest priority first, until
// nothing is left.
void run_loop_until_idle() {
    while (g_main_context_iteration(nullptr, FALSE)) {}
}

} // namespace

TEST(UiThread, WorkFromAnotherThreadNeverRunsThere) {
    // No loop runs yet and nobody holds the default context: as when the
    // start-up thread asks while the UI thread has yet to reach its loop.
    shell::gtk::become_ui_thread();
    std::thread::id ran_on;
    std::thread other([&] { shell::gtk::post_to_ui([&] { ran_on = std::this_thread::get_id(); }); });
    other.join();
    EXPECT_EQ(ran_on, std::thread::id{}) << "ran on the thread that posted it";
    run_loop_until_idle();
    EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST(UiThread, QueuedWorkWaitsBehindWhatIsWaitingOnTheUiThreadToo) {
    shell::gtk::become_ui_thread();
    std::vector<std::string> order;
    shell::gtk::queue_on_ui([&] { order.push_back("waiting"); }, G_PRIORITY_DEFAULT);
    shell::gtk::queue_on_ui([&] { order.push_back("low"); }, G_PRIORITY_DEFAULT_IDLE);
    shell::gtk::queue_on_ui([&] { order.push_back("later"); }, G_PRIORITY_DEFAULT);
    EXPECT_TRUE(order.empty());
    run_loop_until_idle();
    EXPECT_EQ(order, (std::vector<std::string>{"waiting", "later", "low"}));
}

namespace {

// A backend with one window entry and no toolkit behind it.
struct FakeBackend {
    shell::Backend backend;
    shell::WindowEntry main{&backend, "main"};
    shell::Window window;
    FakeBackend() {
        auto core = std::make_shared<shell::AppCore>();
        core->backend = &backend;
        backend.app = shell::AppHandle{core};
        backend.windows["main"] = &main;
        window = shell::Window{backend.app, "main"};
    }
};

} // namespace

TEST(CloseWindow, RefusedWhenNothingCanHappen) {
    const std::string send_failed = "runtime error: failed to send message to the webview";
    struct Case {
        const char* what;
        void (*prepare)(FakeBackend&);
    } cases[] = {
        {"the window is gone", [](FakeBackend& f) { f.backend.windows.clear(); }},
        {"the loop has ended", [](FakeBackend& f) { f.backend.exiting = true; }},
    };
    shell::gtk::become_ui_thread();
    for (auto& c : cases) {
        FakeBackend fake;
        c.prepare(fake);
        auto r = shell::close(fake.window);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), send_failed) << c.what;
        EXPECT_FALSE(g_main_context_pending(nullptr)) << c.what << ": nothing queued";
    }
}

TEST(CloseWindow, QueuedBehindTheWaitingEventsOnTheUiThread) {
    shell::gtk::become_ui_thread();
    FakeBackend fake;
    std::vector<std::string> order;
    shell::gtk::queue_on_ui([&] { order.push_back("waiting"); }, G_PRIORITY_DEFAULT);
    ASSERT_TRUE(shell::close(fake.window));
    EXPECT_TRUE(order.empty()) << "nothing ran before close returned";
    // One turn of the loop runs the waiting event and leaves the close queued.
    g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(order, (std::vector<std::string>{"waiting"}));
    EXPECT_TRUE(g_main_context_pending(nullptr)) << "the close is still queued";
    // The window goes before the close runs: the close finds nothing to do.
    fake.backend.windows.clear();
    run_loop_until_idle();
}
