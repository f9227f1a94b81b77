#include "lib/sidecar/state.hpp"

namespace zanfer_hmis_lib {

void SidecarState::kill() {
    std::lock_guard lock(child_mutex_);
    auto child = std::move(child_);
    child_.reset();
    if (!child) return;
    (void)child->kill();
    (void)child->wait();
}

std::uint16_t SidecarState::port() {
    std::lock_guard lock(port_mutex_);
    return port_;
}

std::optional<pid_t> SidecarState::pid() {
    std::lock_guard lock(child_mutex_);
    if (!child_) return std::nullopt;
    return child_->pid;
}

std::optional<std::string> SidecarState::exited_status() {
    std::shared_ptr<shell::SharedChild> child;
    {
        std::lock_guard lock(child_mutex_);
        if (!child_) return std::nullopt;
        child = child_;
    }
    auto status = child->try_wait();
    if (!status) return "try_wait failed: " + status.error();
    if (!*status) return std::nullopt;
    return shell::exit_status_debug(**status);
}

void SidecarState::record(std::shared_ptr<shell::SharedChild> child, std::uint16_t port) {
    {
        std::lock_guard lock(child_mutex_);
        child_ = std::move(child);
    }
    std::lock_guard lock(port_mutex_);
    port_ = port;
}

std::optional<base::Result<std::optional<int>>> SidecarState::poll_child() {
    std::lock_guard lock(child_mutex_);
    if (!child_) return std::nullopt;
    return child_->try_wait();
}

SidecarState::~SidecarState() { kill(); }

} // namespace zanfer_hmis_lib
