// Verifying a 200 MB update package against `minisign -V` on the same file,
// in both signature forms; and, for the prehashed form fed as it downloads,
// the time from the last piece to "verified" against the time to feed the
// pieces. Prints the ratios at the end.
//
// usage: update_verify_bench [benchmark flags]; ZANFER_BENCH_DIR picks where
// the package and the keys go (default: the temp directory).
#include "shell/child.hpp"
#include "shell/minisign.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <fstream>
#include <map>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;
namespace ms = shell::minisign;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t package_size = 200'000'000;
constexpr std::size_t piece_size = 64 << 10; // about what one read from the network gives

fs::path g_work;
std::string g_package_bytes;
ms::PublicKey g_key;
std::map<std::string, ms::Signature> g_signatures; // by form: "prehashed", "legacy"
std::map<std::string, std::vector<double>> g_seconds;

std::string package_path(const std::string& form) { return (g_work / ("package-" + form)).string(); }

std::string read_whole(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string base64(std::string_view bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();
    return out;
}

bool run(std::vector<std::string> args) {
    shell::Command cmd{"minisign", std::move(args)};
    cmd.stdin_ = shell::Stdio::null();
    cmd.stdout_ = shell::Stdio::null();
    cmd.stderr_ = shell::Stdio::null();
    auto child = shell::spawn(cmd);
    auto status = child ? (*child)->wait() : base::Result<int>(base::fail(child.error()));
    return status && *status == 0;
}

// A package that does not compress, a key pair, and a signature of each form.
bool prepare() {
    g_package_bytes.resize(package_size);
    std::uint64_t x = 88172645463325252ull;
    for (std::size_t i = 0; i + 8 <= package_size; i += 8) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        std::memcpy(g_package_bytes.data() + i, &x, 8);
    }
    const std::string pub = (g_work / "bench.pub").string(), sec = (g_work / "bench.key").string();
    if (!run({"-G", "-W", "-f", "-p", pub, "-s", sec})) return false;
    auto key = ms::read_public_key(base64(read_whole(pub)));
    if (!key) return false;
    g_key = *key;
    for (std::string form : {"prehashed", "legacy"}) {
        std::ofstream(package_path(form), std::ios::binary).write(g_package_bytes.data(), package_size);
        std::vector<std::string> args{"-S", "-s", sec, "-m", package_path(form)};
        if (form == "legacy") args.push_back("-l");
        if (!run(args)) return false;
        auto sig = ms::read_signature(base64(read_whole(package_path(form) + ".minisig")));
        if (!sig) return false;
        g_signatures[form] = *sig;
    }
    return true;
}

void record(benchmark::State& state, const std::string& name, Clock::time_point started) {
    double s = std::chrono::duration<double>(Clock::now() - started).count();
    state.SetIterationTime(s);
    g_seconds[name].push_back(s);
}

void BM_VerifyShell(benchmark::State& state, std::string form) {
    for (auto _ : state) {
        auto started = Clock::now();
        auto r = ms::verify_file(g_key, g_signatures[form], package_path(form));
        record(state, "shell/" + form, started);
        if (!r) state.SkipWithError(r.error().c_str());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * package_size));
}

void BM_VerifyMinisign(benchmark::State& state, std::string form) {
    const std::string pub = (g_work / "bench.pub").string();
    for (auto _ : state) {
        auto started = Clock::now();
        bool ok = run({"-V", "-q", "-p", pub, "-m", package_path(form)});
        record(state, "minisign/" + form, started);
        if (!ok) state.SkipWithError("minisign -V failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * package_size));
}

// Pieces fed from memory, as the download's write callback would; then the
// time from the last piece to the answer.
void BM_StreamedPrehashed(benchmark::State& state) {
    for (auto _ : state) {
        auto v = ms::start(g_key, g_signatures["prehashed"]);
        if (!v) {
            state.SkipWithError(v.error().c_str());
            break;
        }
        auto started = Clock::now();
        for (std::size_t at = 0; at < package_size; at += piece_size)
            ms::feed(*v, std::string_view(g_package_bytes).substr(at, piece_size));
        auto fed = Clock::now();
        auto r = ms::finish(*v, package_path("prehashed"));
        auto done = Clock::now();
        g_seconds["feed"].push_back(std::chrono::duration<double>(fed - started).count());
        g_seconds["finish"].push_back(std::chrono::duration<double>(done - fed).count());
        state.SetIterationTime(std::chrono::duration<double>(done - started).count());
        if (!r) state.SkipWithError(r.error().c_str());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * package_size));
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const char* base = std::getenv("ZANFER_BENCH_DIR");
    std::string tmpl = ((base ? fs::path(base) : fs::temp_directory_path()) / "zanfer-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return 1;
    g_work = tmpl;
    if (!prepare()) {
        fmt::print(stderr, "could not make and sign the package with minisign\n");
        fs::remove_all(g_work);
        return 1;
    }
    fmt::print("package: {:.0f} MB, pieces of {} KiB\n", package_size / 1e6, piece_size >> 10);

    for (std::string form : {"prehashed", "legacy"}) {
        benchmark::RegisterBenchmark(("verify/shell/" + form).c_str(), BM_VerifyShell, form)
            ->UseManualTime()
            ->Iterations(7)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("verify/minisign_V/" + form).c_str(), BM_VerifyMinisign, form)
            ->UseManualTime()
            ->Iterations(7)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("streamed/prehashed", BM_StreamedPrehashed)
        ->UseManualTime()
        ->Iterations(7)
        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    for (std::string form : {"prehashed", "legacy"})
        if (g_seconds.contains("shell/" + form) && g_seconds.contains("minisign/" + form))
            fmt::print("verify time / minisign -V time, {} (median): {:.3f} (goal <= 1.1)\n", form,
                       median(g_seconds["shell/" + form]) / median(g_seconds["minisign/" + form]));
    if (g_seconds.contains("feed") && g_seconds.contains("finish"))
        fmt::print(
            "last piece to verified / feeding the pieces, prehashed (median): {:.6f} ({:.3f} ms / {:.1f} ms; "
            "goal <= 0.05)\n",
            median(g_seconds["finish"]) / median(g_seconds["feed"]), median(g_seconds["finish"]) * 1e3,
            median(g_seconds["feed"]) * 1e3);
    fs::remove_all(g_work);
    return 0;
}
