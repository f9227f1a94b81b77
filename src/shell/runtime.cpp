#include "shell/runtime.hpp"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <algorithm>
#include <thread>

namespace shell::rt {
namespace {

// Never destroyed: tasks may still run while the process ends.
asio::thread_pool& workers() {
    static auto* pool = new asio::thread_pool(std::max(2u, std::thread::hardware_concurrency()));
    return *pool;
}
asio::thread_pool& blocking() {
    static auto* pool = new asio::thread_pool(64);
    return *pool;
}

} // namespace

void spawn(std::function<void()> task) { asio::post(workers(), std::move(task)); }
void spawn_blocking(std::function<void()> job) { asio::post(blocking(), std::move(job)); }

} // namespace shell::rt
