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
