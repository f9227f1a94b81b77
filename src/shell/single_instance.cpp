#include "shell/single_instance.hpp"

#include "shell/gdbus_bus.hpp"
#include "shell/glib_ptr.hpp"

#include <fmt/format.h>
#include <gio/gio.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

namespace shell::single_instance {
namespace {

// RequestName's flag and replies, from the message bus interface.
constexpr guint32 name_flag_do_not_queue = 4;
constexpr guint32 name_reply_primary_owner = 1;
constexpr guint32 name_reply_exists = 3;
constexpr guint32 name_reply_already_owner = 4;

// A launch that finds the name held by a copy that is quitting claims again
// after this pause, until the copy has let go or the time limit is over.
constexpr std::chrono::milliseconds reclaim_pause{10};

using VariantPtr = GOwned<GVariant>;
using ConnectionPtr = GObjectPtr<GDBusConnection>;

// The serving side's state. The registration and the Claim share it; the
// lock makes a release and a delivery exclude each other, and is recursive
// so the callback may release.
struct Server {
    std::string interface;
    Limits limits;
    OnHandOver on_hand_over;
    std::recursive_mutex mutex;
    bool released = false;
};

std::string refused_error(const std::string& interface) { return interface + ".Error.Refused"; }
std::string going_away_error(const std::string& interface) { return interface + ".Error.GoingAway"; }

// The bus name with "-" made "_", which interface names do not allow.
std::string interface_name(std::string_view app_id) {
    std::string name = bus_name(app_id);
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

gint timeout_ms(std::chrono::milliseconds t) {
    return static_cast<gint>(std::clamp<std::chrono::milliseconds::rep>(t.count(), 1, G_MAXINT));
}

std::string too_many_args(std::size_t count, const Limits& limits) {
    return fmt::format("too many arguments ({}, at most {})", count, limits.max_args);
}

GVariant* bytes_value(std::string_view s) {
    return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, s.data(), s.size(), 1);
}

std::string_view bytes_of(GVariant* v) {
    gsize size = 0;
    const void* data = g_variant_get_fixed_array(v, &size, 1);
    return {static_cast<const char*>(data), size};
}

GVariant* hand_over_value(const HandOver& h) {
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("aay"));
    for (const std::string& arg : h.args) g_variant_builder_add_value(&args, bytes_value(arg));
    return g_variant_new("(@aay@ay)", g_variant_builder_end(&args), bytes_value(h.cwd));
}

// Reads a hand-over of type (aayay), checking every bound before copying.
base::Result<HandOver> read_hand_over(GVariant* parameters, const Limits& limits) {
    const VariantPtr args(g_variant_get_child_value(parameters, 0));
    const VariantPtr cwd(g_variant_get_child_value(parameters, 1));
    const std::size_t count = g_variant_n_children(args.get());
    if (count > limits.max_args) return base::fail(too_many_args(count, limits));
    std::vector<VariantPtr> items;
    std::vector<std::size_t> sizes;
    for (std::size_t i = 0; i < count; ++i) {
        items.emplace_back(g_variant_get_child_value(args.get(), i));
        sizes.push_back(g_variant_get_size(items.back().get()));
    }
    TRY(check_limits(sizes, g_variant_get_size(cwd.get()), limits));
    HandOver out;
    out.cwd = bytes_of(cwd.get());
    for (const VariantPtr& item : items) out.args.emplace_back(bytes_of(item.get()));
    return out;
}

void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer user_data) {
    Server& server = **static_cast<std::shared_ptr<Server>*>(user_data);
    std::lock_guard lock(server.mutex);
    if (server.released) {
        g_dbus_method_invocation_return_dbus_error(invocation, going_away_error(server.interface).c_str(),
                                                   "the program is quitting");
        return;
    }
    if (g_strcmp0(method, "HandOver") != 0) { // the introspection data lets nothing else through
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
        return;
    }
    auto hand_over = read_hand_over(parameters, server.limits);
    if (!hand_over) {
        g_dbus_method_invocation_return_dbus_error(invocation, refused_error(server.interface).c_str(),
                                                   hand_over.error().c_str());
        return;
    }
    // Acknowledge first: the launch waiting on the answer should not wait on our handler.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    const OnHandOver deliver = server.on_hand_over; // a copy: the callback may release, which drops the original
    if (deliver) [&]() noexcept { deliver(std::move(*hand_over)); }();
}

void free_server_ref(gpointer p) { delete static_cast<std::shared_ptr<Server>*>(p); }

std::string introspection_xml(const std::string& interface) {
    return fmt::format(
        "<node><interface name='{}'><method name='HandOver'>"
        "<arg type='aay' name='args' direction='in'/><arg type='ay' name='cwd' direction='in'/>"
        "</method></interface></node>",
        interface);
}

// Connects with a bound on the time: a bus that accepts but never answers
// would otherwise hold the launch in the handshake.
base::Result<ConnectionPtr> connect(const std::string& address, std::chrono::milliseconds timeout) {
    GObjectPtr<GCancellable> cancellable(g_cancellable_new());
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        if (!cv.wait_for(lock, timeout, [&] { return done; })) g_cancellable_cancel(cancellable.get());
    });
    auto connection = connect_bus(address, cancellable.get());
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    cv.notify_one();
    watchdog.join();
    if (!connection) return base::fail("cannot reach the session bus: " + connection.error().reason);
    return std::move(*connection);
}

base::Result<guint32> request_name(GDBusConnection* connection, const std::string& name,
                                   std::chrono::milliseconds timeout) {
    GErrorBox e;
    const VariantPtr reply(g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", name.c_str(), name_flag_do_not_queue), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
        timeout_ms(timeout), nullptr, e.out()));
    if (!reply) return base::fail("the session bus did not grant or refuse the name: " + e.text());
    guint32 code = 0;
    g_variant_get(reply.get(), "(u)", &code);
    return code;
}

// How the running copy answered a hand-over.
enum class Answer { taken, gone, refused, failed };

struct HandOverOutcome {
    Answer answer;
    std::string text;
};

bool name_in(const std::string& name, std::initializer_list<std::string_view> names) {
    for (std::string_view n : names)
        if (name == n) return true;
    return false;
}

HandOverOutcome hand_over(GDBusConnection* connection, const std::string& name, const std::string& path,
                          const std::string& interface, const HandOver& own, std::chrono::milliseconds timeout) {
    GErrorBox e;
    const VariantPtr reply(g_dbus_connection_call_sync(
        connection, name.c_str(), path.c_str(), interface.c_str(), "HandOver", hand_over_value(own),
        G_VARIANT_TYPE_UNIT, G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout_ms(timeout), nullptr, e.out()));
    if (reply) return {Answer::taken, {}};
    if (g_error_matches(e.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT))
        return {Answer::failed, fmt::format("the running copy did not answer within {} ms", timeout.count())};
    gchar* remote = g_dbus_error_get_remote_error(e.get());
    const std::string remote_name = remote ? remote : "";
    g_free(remote);
    g_dbus_error_strip_remote_error(e.get());
    if (remote_name == refused_error(interface)) return {Answer::refused, e.text()};
    // The holder let go, quit, or no longer serves the method: the name is free, or soon will be.
    if (name_in(remote_name,
                {"org.freedesktop.DBus.Error.ServiceUnknown", "org.freedesktop.DBus.Error.NameHasNoOwner",
                 "org.freedesktop.DBus.Error.NoReply", "org.freedesktop.DBus.Error.UnknownObject",
                 "org.freedesktop.DBus.Error.UnknownInterface", "org.freedesktop.DBus.Error.UnknownMethod"}) ||
        remote_name == going_away_error(interface))
        return {Answer::gone, e.text()};
    return {Answer::failed, "the running copy did not take the hand-over: " + e.text()};
}

Launch alone(std::string reason) { return Launch{Role::alone, nullptr, std::move(reason)}; }

std::optional<std::string> bus_address(const Options& options) {
    if (options.bus_address) return options.bus_address->empty() ? std::nullopt : options.bus_address;
    const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!env || !*env) return std::nullopt;
    return std::string(env);
}

// Registers the method on `context` (or the thread's default context).
base::Result<guint> register_server(GDBusConnection* connection, const std::string& path,
                                    const std::shared_ptr<Server>& server, GMainContext* context) {
    GErrorBox e;
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(introspection_xml(server->interface).c_str(), e.out());
    if (!info) return base::fail("bad introspection data: " + e.text());
    if (context) {
        // Pushing acquires the context; that fails while another thread runs it.
        if (!g_main_context_acquire(context)) {
            g_dbus_node_info_unref(info);
            return base::fail("the main context for hand-overs is running on another thread");
        }
        g_main_context_push_thread_default(context);
        g_main_context_release(context);
    }
    static const GDBusInterfaceVTable vtable = {on_method_call, nullptr, nullptr, {}};
    const guint id = g_dbus_connection_register_object(connection, path.c_str(), info->interfaces[0], &vtable,
                                                       new std::shared_ptr<Server>(server), free_server_ref, e.out());
    if (context) g_main_context_pop_thread_default(context);
    g_dbus_node_info_unref(info);
    if (id == 0) return base::fail("cannot serve the hand-over method: " + e.text());
    return id;
}

} // namespace

struct Claim {
    ConnectionPtr connection;
    guint registration = 0;
    std::string name;
    std::shared_ptr<Server> server;
    std::chrono::milliseconds timeout{};
    bool holds_name = false; // else closing the connection is all there is to let go
    bool released = false;
};

void ClaimDeleter::operator()(Claim* claim) const {
    (void)release(*claim);
    delete claim;
}

std::string bus_name(std::string_view app_id) { return std::string(app_id) + ".SingleInstance"; }

std::string object_path(std::string_view app_id) {
    std::string path = "/" + bus_name(app_id);
    for (char& c : path) {
        if (c == '.') c = '/';
        if (c == '-') c = '_'; // allowed in bus names, not in paths
    }
    return path;
}

base::Result<void> check_limits(std::span<const std::size_t> arg_sizes, std::size_t cwd_size, const Limits& limits) {
    if (arg_sizes.size() > limits.max_args) return base::fail(too_many_args(arg_sizes.size(), limits));
    if (cwd_size > limits.max_cwd_bytes)
        return base::fail(
            fmt::format("the working directory is too long ({} bytes, at most {})", cwd_size, limits.max_cwd_bytes));
    std::size_t total = cwd_size;
    for (std::size_t i = 0; i < arg_sizes.size(); ++i) {
        if (arg_sizes[i] > limits.max_arg_bytes)
            return base::fail(fmt::format("argument {} is too long ({} bytes, at most {})", i + 1, arg_sizes[i],
                                          limits.max_arg_bytes));
        total += arg_sizes[i];
    }
    if (total > limits.max_total_bytes)
        return base::fail(
            fmt::format("the hand-over is too large ({} bytes, at most {})", total, limits.max_total_bytes));
    return {};
}

base::Result<Launch> claim_or_hand_over(const Options& options, const HandOver& own, OnHandOver on_hand_over) {
    const std::string name = bus_name(options.app_id);
    const std::string path = object_path(options.app_id);
    const std::string interface = interface_name(options.app_id);
    if (!g_dbus_is_name(name.c_str()) || g_dbus_is_unique_name(name.c_str()) ||
        !g_dbus_is_interface_name(interface.c_str()) || !g_variant_is_object_path(path.c_str()))
        return base::fail("\"" + options.app_id + "\" makes no valid bus name");
    const auto address = bus_address(options);
    if (!address) return alone("no session bus (DBUS_SESSION_BUS_ADDRESS is not set)");
    auto connection = connect(*address, options.bus_timeout);
    if (!connection) return alone(connection.error());

    auto server = std::make_shared<Server>();
    server->interface = interface;
    server->limits = options.limits;
    server->on_hand_over = std::move(on_hand_over);
    // Served before the name is held, so a hand-over racing our claim finds the method.
    const guint registration = TRY(register_server(connection->get(), path, server, options.context));
    // Until it is primary, dropping the claim closes the connection, and the
    // bus lets go of a name it may have granted after our wait ran out.
    auto claim = ClaimHandle(new Claim{std::move(*connection), registration, name, server, options.bus_timeout});

    const auto deadline = std::chrono::steady_clock::now() + options.hand_over_timeout;
    for (;;) {
        auto reply = request_name(claim->connection.get(), name, options.bus_timeout);
        if (!reply) return alone(reply.error());
        if (*reply == name_reply_primary_owner || *reply == name_reply_already_owner) {
            claim->holds_name = true;
            return Launch{Role::primary, std::move(claim), {}};
        }
        if (*reply != name_reply_exists)
            return alone(fmt::format("the session bus answered the claim with {}", *reply));
        const HandOverOutcome outcome =
            hand_over(claim->connection.get(), name, path, interface, own, options.hand_over_timeout);
        switch (outcome.answer) {
        case Answer::taken: return Launch{Role::handed_over, nullptr, {}};
        case Answer::refused: return base::fail("the running copy refused the hand-over: " + outcome.text);
        case Answer::failed: return alone(outcome.text);
        case Answer::gone: break;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return alone("the running copy is quitting but still holds the name: " + outcome.text);
        std::this_thread::sleep_for(reclaim_pause);
    }
}

base::Result<void> release(Claim& claim) {
    if (claim.released) return {};
    claim.released = true;
    {
        std::lock_guard lock(claim.server->mutex);
        claim.server->released = true;
        claim.server->on_hand_over = nullptr;
    }
    // Released by the bus before the connection closes: the bus may take a
    // while over a closed connection, and a launch in between would find the
    // name still held.
    GErrorBox e;
    const VariantPtr reply(claim.holds_name ? g_dbus_connection_call_sync(
                                                  claim.connection.get(), "org.freedesktop.DBus",
                                                  "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
                                                  g_variant_new("(s)", claim.name.c_str()), G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, timeout_ms(claim.timeout), nullptr, e.out())
                                            : nullptr);
    g_dbus_connection_unregister_object(claim.connection.get(), claim.registration);
    g_dbus_connection_close_sync(claim.connection.get(), nullptr, nullptr);
    claim.connection.reset();
    if (claim.holds_name && !reply) return base::fail("the session bus did not confirm the release: " + e.text());
    return {};
}

} // namespace shell::single_instance
