#pragma once
// The async run time: a pool of worker threads for tasks that must not block,
// and a separate pool for blocking work (sockets, dialogs).
#include "base/result.hpp"

#include <exception>
#include <functional>
#include <memory>
#include <string>

namespace shell::rt {

// Runs the task on a worker; nobody waits for it.
void spawn(std::function<void()> task);

// Runs the job on the blocking pool, nobody waits for it.
void spawn_blocking(std::function<void()> job);

// Runs `job` on the blocking pool, then `then` on a worker with its outcome;
// a job that throws gives "task failed: <what>" so the caller can report it.
template <class T>
void spawn_blocking_then(std::function<T()> job, std::function<void(base::Result<T>)> then) {
    spawn_blocking([job = std::move(job), then = std::move(then)]() mutable {
        auto outcome = std::make_shared<base::Result<T>>(base::fail("task was cancelled"));
        try {
            *outcome = job();
        } catch (const std::exception& e) {
            *outcome = base::fail(std::string("task panicked: ") + e.what());
        } catch (...) {
            *outcome = base::fail("task panicked");
        }
        spawn([then = std::move(then), outcome] { then(std::move(*outcome)); });
    });
}

} // namespace shell::rt
