#pragma once
// One running copy per user. The first launch claims a well-known name on the
// session bus ("<app id>.SingleInstance") and serves one method there; a later
// launch hands its arguments and working directory to that copy and ends.
// The claim runs before the toolkit starts: it needs no more than a plain
// GLib main context to deliver hand-overs on.
#include "base/result.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

typedef struct _GMainContext GMainContext;

namespace shell::single_instance {

// What a later launch hands over. Arguments are bytes as the OS gave them.
struct HandOver {
    std::vector<std::string> args;
    std::string cwd;
    bool operator==(const HandOver&) const = default;
};

// What the serving side accepts; a larger hand-over is refused with a D-Bus
// error and never reaches the callback.
struct Limits {
    std::size_t max_args = 256;
    std::size_t max_arg_bytes = 32 * 1024;
    std::size_t max_total_bytes = 256 * 1024; // the arguments and the working directory together
    std::size_t max_cwd_bytes = 4096;
};

struct Options {
    std::string app_id; // e.g. "com.zanfer.hmis"
    // The bus to use; unset: DBUS_SESSION_BUS_ADDRESS. Empty: no bus.
    std::optional<std::string> bus_address;
    // How long one step (connecting, claiming, releasing) waits for the bus.
    std::chrono::milliseconds bus_timeout{3000};
    // How long a later launch waits for the running copy to take its
    // arguments (or to let go of the name while it quits) before it runs alone.
    std::chrono::milliseconds hand_over_timeout{3000};
    Limits limits;
    // Where hand-overs are delivered; null: the calling thread's default
    // context. It must not be running on another thread during the claim.
    GMainContext* context = nullptr;
};

// Called on the context for each accepted hand-over. It must be quick (hand
// the work on) and must not throw.
using OnHandOver = std::function<void(HandOver)>;

// The name held and the method served; released when destroyed.
struct Claim;
struct ClaimDeleter {
    void operator()(Claim* claim) const;
};
using ClaimHandle = std::unique_ptr<Claim, ClaimDeleter>;

enum class Role {
    primary,     // this launch holds the name and serves hand-overs
    handed_over, // the running copy took the arguments: end now with status 0
    alone,       // no bus, or the running copy did not answer in time: run without the name
};

struct Launch {
    Role role = Role::alone;
    ClaimHandle claim;  // with Role::primary
    std::string reason; // with Role::alone: why, for the log
};

// "<app id>.SingleInstance", and the object path made from it.
std::string bus_name(std::string_view app_id);
std::string object_path(std::string_view app_id);

// Checks the sizes of a hand-over against the limits; the error names the
// bound it breaks.
base::Result<void> check_limits(std::span<const std::size_t> arg_sizes, std::size_t cwd_size, const Limits& limits);

// Claims the name, or hands `own` to the copy that holds it. Fails only for
// an application identifier that makes no valid bus name, a context that
// cannot be used, and a hand-over the running copy refused.
base::Result<Launch> claim_or_hand_over(const Options& options, const HandOver& own, OnHandOver on_hand_over);

// Stops serving and gives the name up. Once it returns, no hand-over reaches
// the callback any more and the next launch claims the name. The error says
// the bus did not confirm; the name goes when the connection closes anyway.
base::Result<void> release(Claim& claim);

} // namespace shell::single_instance
