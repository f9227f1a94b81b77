// Unpacking the server bundle against `tar -xzf`, and the archive fingerprint
// against a plain in-memory FNV-1a loop. Prints both ratios at the end.
//
// usage: sidecar_bundle_bench [benchmark flags]; ZANFER_BENCH_DIR picks where
// the generated bundle and the unpacked trees go (default: the temp directory);
// with ZANFER_BENCH_KEEP set the bundle is kept there, for profiling.
#include "archive/tar_unpack.hpp"
#include "base/file.hpp"
#include "lib/sidecar/bundle.hpp"
#include "shell/child.hpp"
#include "tests/support/bundle_fixtures.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fmt/format.h>
#include <map>
#include <random>
#include <unistd.h>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

fs::path g_work;
fs::path g_archive;
std::string g_archive_bytes;
std::map<std::string, std::vector<double>> g_seconds;

// Source-like text: indented statements built from a small vocabulary, as
// compressible as real JavaScript (about 3.5:1 with gzip -6).
class CodeText {
public:
    explicit CodeText(unsigned seed) : rng_(seed) {}
    std::string make(std::size_t size) {
        std::string out;
        out.reserve(size + 128);
        while (out.size() < size) {
            out.append(2 * pick(5), ' ');
            switch (pick(6)) {
            case 0: out += fmt::format("const {} = {}({}, {});", id(), id(), id(), pick(1000)); break;
            case 1: out += fmt::format("if ({} === '{}') {{ return {}; }}", id(), id(), id()); break;
            case 2: out += fmt::format("export function {}({}, {}) {{", id(), id(), id()); break;
            case 3: out += "}"; break;
            case 4: out += fmt::format("// {} {} {} {} {} {}", word(), word(), word(), word(), word(), word()); break;
            default: out += fmt::format("{}.{} = require('./{}');", id(), id(), id()); break;
            }
            out += '\n';
        }
        out.resize(size);
        return out;
    }
    std::size_t pick(std::size_t n) { return rng_() % n; }
    std::mt19937& rng() { return rng_; }

private:
    std::string_view word() {
        static constexpr std::string_view words[] = {
            "function", "return", "const",   "let",     "import",   "export", "default", "module", "exports",
            "this",     "class",  "async",   "await",   "throw",    "null",   "props",   "state",  "value",
            "index",    "length", "map",     "filter",  "reduce",   "then",   "resolve", "reject", "callback",
            "options",  "config", "handler", "request", "response", "error",  "data",    "result", "item"};
        return words[pick(std::size(words))];
    }
    std::string id() {
        std::string s(word());
        std::string_view w = word();
        s += static_cast<char>(std::toupper(static_cast<unsigned char>(w[0])));
        s += w.substr(1);
        if (pick(3) == 0) s += std::to_string(pick(100));
        return s;
    }
    std::mt19937 rng_;
};

// A bundle of 20,500 mostly small files in 2,000 directories plus a few large
// chunks, 105 MB or more in all.
void make_corpus(const fs::path& archive) {
    constexpr int packages = 400, small_files = 20500;
    constexpr std::size_t total_goal = 105u << 20;
    CodeText gen(7);
    const char* subdirs[] = {"", "/lib", "/dist", "/dist/esm", "/src/utils"};
    std::vector<std::string> dirs;
    for (int p = 0; p < packages; ++p)
        for (auto s : subdirs) dirs.push_back(fmt::format("node_modules/pkg{}{}", p, s));
    std::vector<std::vector<std::size_t>> sizes(dirs.size());
    std::lognormal_distribution<> small_size(7.6, 1.0);
    std::size_t total = 0;
    for (int i = 0; i < small_files; ++i) {
        auto size = std::min<std::size_t>(static_cast<std::size_t>(small_size(gen.rng())), 200000);
        sizes[gen.pick(dirs.size())].push_back(size);
        total += size;
    }
    testing_support::TarGzWriter w(archive);
    for (auto e : testing_support::minimal_bundle()) w.add(e);
    w.add(testing_support::tar_dir(".next/server"));
    for (int i = 0; total < total_goal; ++i) {
        auto size = 1500000 + gen.pick(2500000);
        w.add(testing_support::tar_file(fmt::format(".next/server/chunk{}.js", i), gen.make(size)));
        total += size;
    }
    std::string made;
    for (std::size_t d = 0; d < dirs.size(); ++d) {
        // Parents first, as tar lists them.
        for (std::size_t at = dirs[d].find('/'); at != std::string::npos; at = dirs[d].find('/', at + 1)) {
            auto parent = dirs[d].substr(0, at);
            if (parent.size() > made.size() || made.compare(0, parent.size(), parent) != 0)
                w.add(testing_support::tar_dir(parent));
        }
        w.add(testing_support::tar_dir(dirs[d]));
        made = dirs[d] + "/";
        for (std::size_t f = 0; f < sizes[d].size(); ++f)
            w.add(testing_support::tar_file(fmt::format("{}/file{}.js", dirs[d], f), gen.make(sizes[d][f])));
    }
}

fs::path fresh_dir(const char* name) {
    fs::path d = g_work / name;
    fs::remove_all(d);
    fs::create_directories(d);
    ::sync();
    return d;
}

void record(benchmark::State& state, const char* name, Clock::time_point started) {
    double s = std::chrono::duration<double>(Clock::now() - started).count();
    state.SetIterationTime(s);
    g_seconds[name].push_back(s);
}

void BM_UnpackShell(benchmark::State& state) {
    for (auto _ : state) {
        auto dir = fresh_dir("ours");
        auto started = Clock::now();
        auto count = unpack::unpack_tar_gz(g_archive, dir, zanfer_hmis_lib::bundle::bundle_bounds);
        record(state, "unpack", started);
        if (!count) state.SkipWithError(count.error().c_str());
        else state.counters["entries"] = *count;
    }
}

void BM_UnpackTarXzf(benchmark::State& state) {
    for (auto _ : state) {
        auto dir = fresh_dir("tar");
        auto started = Clock::now();
        shell::Command cmd{"tar", {"-xzf", g_archive.string(), "-C", dir.string()}};
        auto child = shell::spawn(cmd);
        auto status = child ? (*child)->wait() : base::Result<int>(base::fail(child.error()));
        record(state, "tar", started);
        if (!status || *status != 0) state.SkipWithError("tar -xzf failed");
    }
}

void BM_Fingerprint(benchmark::State& state) {
    for (auto _ : state) {
        auto started = Clock::now();
        auto fp = zanfer_hmis_lib::bundle::fingerprint_archive(g_archive);
        record(state, "fingerprint", started);
        benchmark::DoNotOptimize(fp);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_archive_bytes.size()));
}

void BM_PlainFnv(benchmark::State& state) {
    for (auto _ : state) {
        auto started = Clock::now();
        std::uint64_t h = 0xcbf29ce484222325;
        for (unsigned char c : g_archive_bytes) h = (h ^ c) * 0x100000001b3;
        benchmark::DoNotOptimize(h);
        record(state, "plain_fnv", started);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_archive_bytes.size()));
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
    g_archive = g_work / "standalone.tar.gz";
    make_corpus(g_archive);
    auto bytes = base::read_file(g_archive, 1 << 30);
    if (!bytes) return 1;
    g_archive_bytes = std::move(*bytes);
    fmt::print("bundle: {:.1f} MB compressed\n", g_archive_bytes.size() / 1e6);

    benchmark::RegisterBenchmark("unpack/shell", BM_UnpackShell)
        ->UseManualTime()
        ->Iterations(7)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("unpack/tar_xzf", BM_UnpackTarXzf)
        ->UseManualTime()
        ->Iterations(7)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("fingerprint/shell", BM_Fingerprint)
        ->UseManualTime()
        ->Iterations(15)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("fingerprint/plain_loop", BM_PlainFnv)
        ->UseManualTime()
        ->Iterations(15)
        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    if (g_seconds.contains("unpack") && g_seconds.contains("tar"))
        fmt::print("unpack time / tar -xzf time (median): {:.3f} (goal <= 0.4)\n",
                   median(g_seconds["unpack"]) / median(g_seconds["tar"]));
    if (g_seconds.contains("fingerprint") && g_seconds.contains("plain_fnv"))
        fmt::print("fingerprint speed / plain loop speed (median): {:.3f} (goal >= 0.9)\n",
                   median(g_seconds["plain_fnv"]) / median(g_seconds["fingerprint"]));
    if (std::getenv("ZANFER_BENCH_KEEP")) fmt::print("kept: {}\n", g_archive.string());
    else fs::remove_all(g_work);
    return 0;
}
