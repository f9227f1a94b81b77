// Installing a 100 MB update package (unpacking into the staging folder,
// flushing it to disk, the exchange) against `tar -xzf` of the same package
// into an empty folder, which neither flushes nor swaps. One run of each;
// prints the times and the ratio (goal: at most 0.5).
//
// usage: update_install_bench; ZANFER_BENCH_DIR picks where the package and
// the installations go (default: the temp directory; use the file system the
// program is installed on).
#include "base/file.hpp"
#include "shell/child.hpp"
#include "shell/update_install.hpp"

#include <chrono>
#include <cstdlib>
#include <fmt/format.h>
#include <cstring>
#include <random>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

void must(bool ok, std::string_view what) {
    if (!ok) {
        fmt::print(stderr, "update_install_bench: {} failed\n", what);
        std::exit(1);
    }
}

bool run(std::vector<std::string> args) {
    shell::Command cmd{args[0], {args.begin() + 1, args.end()}};
    cmd.stdout_ = shell::Stdio::null();
    auto child = shell::spawn(cmd);
    if (!child) return false;
    auto status = (*child)->wait();
    return status && *status == 0;
}

// A program folder as a release has it: the program (compressible machine
// code, taken from this build) and resources that are already compressed.
void make_program_folder(const fs::path& dir, const fs::path& program) {
    fs::create_directories(dir / "binaries");
    fs::copy_file(program, dir / "zanfer-hmis");
    std::mt19937_64 rng(7);
    auto random_file = [&](const fs::path& p, std::size_t size) {
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i + 8 <= size; i += 8) {
            std::uint64_t v = rng();
            std::memcpy(bytes.data() + i, &v, 8);
        }
        must(static_cast<bool>(base::write_file(p, bytes)), "writing " + p.string());
    };
    random_file(dir / "binaries" / "node-x86_64-unknown-linux-gnu", 60u << 20);
    random_file(dir / "standalone.tar.gz", 32u << 20);
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

} // namespace

int main() {
    const char* where = std::getenv("ZANFER_BENCH_DIR");
    fs::path work = fs::path(where ? where : fs::temp_directory_path().c_str()) / "zanfer-update-install-bench";
    fs::remove_all(work);
    fs::create_directories(work);
    const fs::path program =
        fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "lib/zanfer-hmis/zanfer-hmis";
    make_program_folder(work / "content", program);
    const fs::path package = work / "package.tar.gz";
    must(run({"tar", "-czf", package.string(), "-C", (work / "content").string(), "."}), "packing");
    // Both runs read the package from memory.
    must(static_cast<bool>(base::read_file(package, 1u << 30)), "reading the package");
    std::system("sync");

    shell::update_install::Layout layout{work / "prefix" / "lib", "zanfer-hmis"};
    fs::create_directories(layout.program_dir());
    must(static_cast<bool>(base::write_file(layout.executable(), "old")), "the old program");
    auto start = Clock::now();
    auto staging = shell::update_install::begin(layout);
    must(static_cast<bool>(staging), "begin");
    auto installed = shell::update_install::install(*staging, package);
    must(static_cast<bool>(installed), installed ? "" : installed.error());
    const double install_s = seconds_since(start);

    std::system("sync");
    fs::create_directories(work / "tar");
    start = Clock::now();
    must(run({"tar", "-xzf", package.string(), "-C", (work / "tar").string()}), "tar -xzf");
    const double tar_s = seconds_since(start);

    fmt::print("package: {:.1f} MB\n", static_cast<double>(fs::file_size(package)) / 1e6);
    fmt::print("install (unpack, flush, swap): {:.3f} s\n", install_s);
    fmt::print("tar -xzf:                      {:.3f} s\n", tar_s);
    fmt::print("ratio install / tar -xzf:      {:.2f} (goal <= 0.5)\n", install_s / tar_s);
    fs::remove_all(work);
}
