// The update service's page commands: the page asks the update feed, downloads
// and verifies the offered package with its progress as events, and installs
// it, after which the program restarts as the interactive update does. All
// of them wait on the network or the disk: they run on the blocking pool.
#include "shell/diag.hpp"
#include "shell/self_update.hpp"
#include "shell/service_commands.hpp"
#include "shell/service_state.hpp"

#include <fmt/format.h>

namespace shell::services {
namespace {

using self_update::Offer;
using self_update::Package;

constexpr std::string_view download_event = "updater://download";
constexpr std::string_view offer_kind = "update";

std::string text_or_null(const std::optional<std::string>& text) {
    return text ? json::quote(*text) : std::string("null");
}

std::string offer_json(resources::Id rid, const Offer& offer) {
    return fmt::format(R"({{"rid":{},"version":{},"currentVersion":{},"date":{},"notes":{}}})", rid,
                       json::quote(offer.update.version), json::quote(offer.updater.config.current_version),
                       text_or_null(offer.update.pub_date), text_or_null(offer.update.notes));
}

struct NamedOffer {
    resources::Id rid;
    std::shared_ptr<Offer> offer;
};

base::Result<NamedOffer> offer_arg(const Call& call) {
    auto rid = TRY(arg_u64(call.invoke, "rid"));
    return NamedOffer{rid, TRY(resources::get<Offer>(call.invoke.app.core->services->resources, rid, offer_kind))};
}

// ---- progress -------------------------------------------------------------------------

// The page's events of one download: started (with the length the server
// announced), progress at a bounded rate, finished when every byte is in.
struct Progress {
    AppHandle app;
    resources::Id rid = 0;
    self_update::ProgressPace pace;
    bool started = false;
    std::uint64_t downloaded = 0;
    std::optional<std::uint64_t> total;

    void send(std::string payload) const {
        if (auto sent = emit(app, download_event, std::move(payload)); !sent)
            diag::warn(diag::updater, "Update download event dropped: {}", sent.error());
    }
    std::string length_json() const { return total ? std::to_string(*total) : std::string("null"); }
    void start() {
        if (std::exchange(started, true)) return;
        send(fmt::format(R"({{"rid":{},"event":"started","contentLength":{}}})", rid, length_json()));
    }
    void report(std::uint64_t chunk) const {
        send(fmt::format(R"({{"rid":{},"event":"progress","chunkLength":{},"downloaded":{},"contentLength":{}}})", rid,
                         chunk, downloaded, length_json()));
    }
    void piece(std::size_t length, std::optional<std::uint64_t> announced) {
        total = announced;
        start();
        downloaded += length;
        if (auto chunk = self_update::pace(pace, length, std::chrono::steady_clock::now())) report(*chunk);
    }
    void finished() {
        start();
        if (auto chunk = self_update::rest(pace)) report(*chunk);
        send(fmt::format(R"({{"rid":{},"event":"finished","downloaded":{}}})", rid, downloaded));
    }
};

self_update::OnChunk on_chunk(const std::shared_ptr<Progress>& p) {
    return [p](std::size_t length, std::optional<std::uint64_t> total) { p->piece(length, total); };
}
self_update::OnFinished on_finished(const std::shared_ptr<Progress>& p) {
    return [p] { p->finished(); };
}

std::shared_ptr<Progress> progress_of(const Call& call, const NamedOffer& named) {
    auto p = std::make_shared<Progress>();
    p->app = call.invoke.app;
    p->rid = named.rid;
    return p;
}

// ---- the kept package -------------------------------------------------------------------

// One verified package is kept at a time: each may be a gigabyte on disk.
struct KeptPackage {
    std::mutex mutex;
    std::weak_ptr<Offer> offer;
};

void keep(const AppHandle& app, const std::shared_ptr<Offer>& offer, Package package) {
    auto kept = app_state<KeptPackage>(app);
    std::lock_guard lock(kept->mutex);
    if (auto previous = kept->offer.lock(); previous && previous != offer) {
        std::lock_guard previous_lock(previous->mutex);
        previous->package.reset();
    }
    std::lock_guard offer_lock(offer->mutex);
    offer->package = std::make_shared<const Package>(std::move(package));
    kept->offer = offer;
}

// Ends the program the orderly way (its windows, then the local server) and
// starts the installed version in this process, as the interactive update does.
[[noreturn]] void restart_into_update(const Call& call) {
    diag::info(diag::updater, "Update installed; preparing to restart app");
    settle(call.invoke.responder, null_answer()); // the page may be gone before it reads this
    diag::info(diag::updater, "Restarting app");
    restart(call.invoke.app);
}

// ---- the commands -----------------------------------------------------------------------

Answer check_command(const Call& call) {
    auto updater = self_update::updater(call.invoke.app);
    if (!updater) return base::fail("Updater unavailable: " + updater.error());
    auto found = TRY(self_update::check(*updater));
    if (!found) return null_answer();
    auto offer = std::make_shared<Offer>();
    offer->updater = std::move(*updater);
    offer->update = std::move(*found);
    auto rid = TRY(resources::add(call.invoke.app.core->services->resources, offer, offer_kind));
    return json_answer(offer_json(rid, *offer));
}

Answer download_command(const Call& call) {
    auto named = TRY(offer_arg(call));
    auto progress = progress_of(call, named);
    const Offer& offer = *named.offer;
    auto package = TRY(self_update::download(offer.updater, offer.update, on_chunk(progress), on_finished(progress)));
    keep(call.invoke.app, named.offer, std::move(package));
    return null_answer();
}

base::Result<void> install_kept(const Call& call) {
    auto named = TRY(offer_arg(call));
    std::shared_ptr<const Package> package;
    {
        std::lock_guard lock(named.offer->mutex);
        package = named.offer->package;
    }
    if (!package) return base::fail(fmt::format("update {} has no verified package: download it first", named.rid));
    return self_update::install(named.offer->updater, *package);
}

base::Result<void> download_then_install(const Call& call) {
    auto named = TRY(offer_arg(call));
    auto progress = progress_of(call, named);
    const Offer& offer = *named.offer;
    return self_update::download_and_install(offer.updater, offer.update, on_chunk(progress), on_finished(progress));
}

// An install that succeeded restarts the program.
template <base::Result<void> (*install)(const Call&)>
void install_then_restart(Call call) {
    auto installed = install(call);
    if (!installed) return call.invoke.responder.reject(installed.error());
    restart_into_update(call);
}

constexpr Binding bindings[] = {
    {"plugin:updater|check", RunOn::blocking, check_command},
    {"plugin:updater|download", RunOn::blocking, download_command},
    {"plugin:updater|download_and_install", RunOn::blocking, install_then_restart<download_then_install>},
    {"plugin:updater|install", RunOn::blocking, install_then_restart<install_kept>},
};

} // namespace

std::span<const Binding> updater_bindings() { return bindings; }

} // namespace shell::services
