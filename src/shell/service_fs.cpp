// The file service's page commands. Every path goes through the
// confinement (fs_scope.hpp): resolved by its text first, then opened
// beneath its folder without following links, the shell's own files refused
// by name and by identity.
#include "shell/service_fs.hpp"

#include "base/fd.hpp"
#include "base/unicode.hpp"
#include "shell/atomic_file.hpp"
#include "shell/json.hpp"
#include "shell/resources.hpp"
#include "shell/service_commands.hpp"
#include "shell/service_state.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace shell::services {
namespace {

namespace scope = fs_scope;
using base::fail;
using base::Result;
using scope::BaseKind;
using scope::Resolved;

// A whole file read or written at once fits one page call (a byte body of
// 12 MiB travels as 16 MiB of base64).
constexpr std::size_t max_file_bytes = 12 * 1024 * 1024;
// A folder with more entries is refused rather than listed in part.
constexpr std::size_t max_folder_entries = 10'000;
// The line reader: open readers per application, the longest line, and a batch.
constexpr std::size_t max_line_readers = 64;
constexpr std::size_t max_line_bytes = 1024 * 1024;
constexpr std::size_t max_batch_lines = 1000;
constexpr std::size_t max_batch_bytes = 1024 * 1024;
constexpr std::size_t read_chunk_bytes = 64 * 1024;

constexpr std::string_view reader_kind = "text file reader";

constexpr std::array<std::pair<std::string_view, BaseKind>, 5> base_names{{
    {"appData", BaseKind::app_data},
    {"appConfig", BaseKind::app_config},
    {"appLocalData", BaseKind::app_local_data},
    {"appCache", BaseKind::app_cache},
    {"appLog", BaseKind::app_log},
}};

std::string quoted(const Resolved& r) { return json::debug_quote(::text::path_text(r.path())); }

// An optional true or false, false when absent.
Result<bool> arg_flag(const Invoke& invoke, std::string_view key) {
    const json::Value* v = TRY(arg_value(invoke, key, false));
    if (!v || v->is_null()) return false;
    auto flag = json::as_bool(*v);
    if (!flag) return fail(invalid_args(key, invoke.name, flag.error()));
    return *flag;
}

Resolved parent_of(const Resolved& r) {
    const auto slash = r.relative.rfind('/');
    return Resolved{r.base, r.base_dir, slash == std::string::npos ? std::string() : r.relative.substr(0, slash)};
}

std::string last_name(const Resolved& r) {
    const auto slash = r.relative.rfind('/');
    return slash == std::string::npos ? r.relative : r.relative.substr(slash + 1);
}

// Whether a name on the way is not there (or not a folder where one is
// needed): the walk the confinement makes, without links, stopped there.
bool missing_on_the_way(const Resolved& r) {
    auto dir = base::open(r.base_dir.c_str(), O_PATH | O_DIRECTORY);
    if (!dir) return dir.error().code == ENOENT || dir.error().code == ENOTDIR;
    auto at = base::open_beneath_no_links(dir->get(), r.relative.empty() ? "." : r.relative.c_str(), O_PATH);
    return !at && (at.error().code == ENOENT || at.error().code == ENOTDIR);
}

// A regular file opened for reading; a FIFO is opened without waiting for a writer, then refused.
Result<base::Fd> open_regular(const Resolved& r, const scope::Bases& bases, std::size_t* size = nullptr) {
    base::Fd file = TRY(scope::open(r, bases, O_RDONLY | O_NONBLOCK | O_NOCTTY));
    struct stat st;
    if (::fstat(file.get(), &st) != 0)
        return fail(fmt::format("the path {} cannot be looked at: {}", quoted(r), base::last_os_error()));
    if (S_ISDIR(st.st_mode)) return fail(fmt::format("the path {} is a folder, not a file", quoted(r)));
    if (!S_ISREG(st.st_mode)) return fail(fmt::format("the path {} is not a regular file", quoted(r)));
    if (size) *size = static_cast<std::size_t>(st.st_size);
    return file;
}

Result<std::string> checked_text(std::string bytes, const Resolved& r) {
    if (!::text::is_utf8(bytes))
        return fail(fmt::format("the file {} is not valid UTF-8 text (read_file reads its bytes)", quoted(r)));
    return bytes;
}

// ---- the commands ---------------------------------------------------------------

Answer exists(const Call& call) {
    const Resolved r = TRY(arg_scoped_path(call.invoke));
    const scope::Bases bases = scoped_bases(call.invoke.app);
    auto opened = scope::open(r, bases, O_PATH);
    if (opened) return json_answer("true");
    if (missing_on_the_way(r)) return json_answer("false");
    return fail(opened.error());
}

Answer read_file(const Call& call) {
    const Resolved r = TRY(arg_scoped_path(call.invoke));
    std::string bytes = TRY(read_scoped_file(r, scoped_bases(call.invoke.app), max_file_bytes));
    return bytes_answer(Bytes(bytes.begin(), bytes.end()));
}

Answer read_text_file(const Call& call) {
    const Resolved r = TRY(arg_scoped_path(call.invoke));
    std::string text = TRY(checked_text(TRY(read_scoped_file(r, scoped_bases(call.invoke.app), max_file_bytes)), r));
    return json_answer(json::quote(text));
}

Answer write_text_file(const Call& call) {
    const Resolved r = TRY(arg_scoped_path(call.invoke));
    const std::string data = TRY(arg_text(call.invoke, "data", max_file_bytes));
    if (r.relative.empty()) return fail(fmt::format("the path {} is a folder, not a file", quoted(r)));
    const scope::Bases bases = scoped_bases(call.invoke.app);
    const base::Fd folder = TRY(scope::open(parent_of(r), bases, O_PATH | O_DIRECTORY));
    const std::string name = last_name(r);
    struct stat st;
    if (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        // What is there must pass the confinement too: no link, none of the shell's files.
        TRY(scope::open(r, bases, O_PATH));
        if (!S_ISREG(st.st_mode)) return fail(fmt::format("the path {} is not a regular file", quoted(r)));
    }
    if (auto written = atomic_file::replace_at(folder.get(), name, data); !written)
        return fail(fmt::format("the file {} cannot be written: {}", quoted(r), base::text(written.error())));
    return null_answer();
}

// Makes the folder `name` in the folder open as `parent`; true when it was already there.
Result<bool> make_folder(int parent, const std::string& name, const Resolved& r) {
    if (::mkdirat(parent, name.c_str(), 0777) == 0) return false;
    if (errno == EEXIST) return true;
    return fail(fmt::format("the folder {} cannot be made: {}", quoted(r), base::last_os_error()));
}

Answer mkdir(const Call& call) {
    const Resolved r = TRY(arg_scoped_path(call.invoke));
    const bool recursive = TRY(arg_flag(call.invoke, "recursive"));
    const scope::Bases bases = scoped_bases(call.invoke.app);
    // The application's own folder is made where it is missing: the page cannot name what holds it.
    bool existed = true;
    if (std::error_code ec; !std::filesystem::is_directory(r.base_dir, ec)) {
        std::filesystem::create_directories(r.base_dir, ec);
        if (ec)
            return fail(fmt::format("the folder {} cannot be made: {}",
                                    json::debug_quote(::text::path_text(r.base_dir)), base::error_code_text(ec)));
        existed = false;
    }
    // Where each folder's path ends, from the first beneath the base to the one asked for.
    std::vector<std::size_t> ends;
    for (auto at = r.relative.find('/'); at != std::string::npos; at = r.relative.find('/', at + 1)) ends.push_back(at);
    if (!r.relative.empty()) ends.push_back(r.relative.size());
    // Each made in its parent, which is opened through the confinement first.
    for (std::size_t i = recursive || ends.empty() ? 0 : ends.size() - 1; i < ends.size(); ++i) {
        const Resolved folder{r.base, r.base_dir, r.relative.substr(0, ends[i])};
        const base::Fd parent = TRY(scope::open(parent_of(folder), bases, O_PATH | O_DIRECTORY));
        existed = TRY(make_folder(parent.get(), last_name(folder), folder));
    }
    if (existed && !recursive) return fail(fmt::format("the path {} exists already", quoted(r)));
    // What was there, or what was made, must be a folder the page may use.
    TRY(scope::open(r, bases, O_PATH | O_DIRECTORY));
    return null_answer();
}

struct Entry {
    std::string name;
    unsigned char type;
};

Answer read_dir(const Call& call) {
    const Resolved r = TRY(arg_scoped_path(call.invoke));
    const scope::Bases bases = scoped_bases(call.invoke.app);
    base::Fd folder = TRY(scope::open(r, bases, O_RDONLY | O_DIRECTORY));
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(folder.get()), ::closedir);
    if (!dir) return fail(fmt::format("the folder {} cannot be read: {}", quoted(r), base::last_os_error()));
    folder.release();
    std::vector<Entry> entries;
    std::size_t seen = 0;
    for (errno = 0; const dirent* e = ::readdir(dir.get()); errno = 0) {
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        if (++seen > max_folder_entries)
            return fail(fmt::format("the folder {} holds more than {} entries", quoted(r), max_folder_entries));
        // Left out: what the page could not name (the shell's own files, names not UTF-8).
        if (!scope::resolve(r.base, r.relative.empty() ? std::string(name) : r.relative + "/" + std::string(name),
                            bases))
            continue;
        unsigned char type = e->d_type;
        if (struct stat st;
            type == DT_UNKNOWN && ::fstatat(::dirfd(dir.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
            type = S_ISDIR(st.st_mode)   ? DT_DIR
                   : S_ISREG(st.st_mode) ? DT_REG
                   : S_ISLNK(st.st_mode) ? DT_LNK
                                         : DT_UNKNOWN;
        entries.push_back({std::string(name), type});
    }
    if (errno != 0) return fail(fmt::format("the folder {} cannot be read: {}", quoted(r), base::last_os_error()));
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    std::string out = "[";
    for (const auto& e : entries) {
        if (out.size() > 1) out += ',';
        out += fmt::format(R"({{"name":{},"isDirectory":{},"isFile":{},"isSymlink":{}}})", json::quote(e.name),
                           e.type == DT_DIR, e.type == DT_REG, e.type == DT_LNK);
    }
    return json_answer(out + "]");
}

// ---- reading by lines -------------------------------------------------------------

struct LineReader {
    std::mutex mutex;
    base::Fd file;
    std::string path; // for the texts, quoted
    std::string pending;
    std::size_t taken = 0; // of pending, handed out already
    bool at_end = false;
    std::uint64_t line = 0; // lines handed out
    // A failure met after some lines of a batch: those lines go first, it comes next.
    std::optional<std::string> failure;
};

struct Batch {
    std::vector<std::string> lines;
    bool done = false;
};

Result<void> hand_out(LineReader& reader, Batch& batch, std::string_view line, std::size_t& bytes) {
    ++reader.line;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.size() > max_line_bytes)
        return fail(
            fmt::format("line {} of the file {} is longer than {} bytes", reader.line, reader.path, max_line_bytes));
    if (!::text::is_utf8(line))
        return fail(fmt::format("line {} of the file {} is not valid UTF-8 text", reader.line, reader.path));
    batch.lines.emplace_back(line);
    bytes += line.size();
    return {};
}

// Reads the next piece of the file behind what is pending.
Result<void> read_more(LineReader& reader) {
    reader.pending.erase(0, reader.taken);
    reader.taken = 0;
    const std::size_t had = reader.pending.size();
    reader.pending.resize(had + read_chunk_bytes);
    auto n = base::read_some(reader.file.get(), std::as_writable_bytes(std::span(reader.pending).subspan(had)));
    reader.pending.resize(had + (n ? *n : 0));
    if (!n) return fail(fmt::format("the file {} cannot be read: {}", reader.path, base::text(n.error())));
    if (*n == 0) reader.at_end = true;
    return {};
}

Result<void> fill_batch(LineReader& reader, Batch& batch) {
    std::size_t bytes = 0;
    while (batch.lines.size() < max_batch_lines && bytes < max_batch_bytes) {
        const std::string_view rest = std::string_view(reader.pending).substr(reader.taken);
        if (const auto newline = rest.find('\n'); newline != std::string_view::npos) {
            TRY(hand_out(reader, batch, rest.substr(0, newline), bytes));
            reader.taken += newline + 1;
            continue;
        }
        if (rest.size() > max_line_bytes)
            return fail(fmt::format("line {} of the file {} is longer than {} bytes", reader.line + 1, reader.path,
                                    max_line_bytes));
        if (reader.at_end) {
            if (!rest.empty()) TRY(hand_out(reader, batch, rest, bytes));
            reader.taken = reader.pending.size();
            return {};
        }
        TRY(read_more(reader));
    }
    // All pending handed out: one look further tells whether that was the end.
    if (reader.taken == reader.pending.size() && !reader.at_end) TRY(read_more(reader));
    return {};
}

Result<Batch> next_batch(LineReader& reader) {
    if (reader.failure) return fail(*reader.failure);
    Batch batch;
    if (auto filled = fill_batch(reader, batch); !filled) {
        if (batch.lines.empty()) return fail(filled.error());
        reader.failure = filled.error();
        return batch;
    }
    batch.done = reader.at_end && reader.taken == reader.pending.size();
    return batch;
}

std::size_t live_readers(resources::Table& table) {
    std::lock_guard lock(table.mutex);
    return std::count_if(table.entries.begin(), table.entries.end(),
                         [](const auto& e) { return e.second.type == typeid(LineReader); });
}

Answer read_text_file_lines(const Call& call) {
    const Resolved r = TRY(arg_scoped_path(call.invoke));
    auto reader = std::make_shared<LineReader>();
    reader->file = TRY(open_regular(r, scoped_bases(call.invoke.app)));
    reader->path = quoted(r);
    auto& table = call.invoke.app.core->services->resources;
    static std::mutex opening; // the count and the addition as one step
    std::lock_guard lock(opening);
    if (live_readers(table) >= max_line_readers)
        return fail(fmt::format("{} files are being read by lines already; close a reader first", max_line_readers));
    return json_answer(std::to_string(TRY(resources::add(table, std::move(reader), reader_kind))));
}

Answer read_text_file_lines_next(const Call& call) {
    const auto id = TRY(arg_u64(call.invoke, "rid"));
    auto& table = call.invoke.app.core->services->resources;
    auto reader = TRY(resources::get<LineReader>(table, id, reader_kind));
    std::lock_guard lock(reader->mutex);
    auto batch = next_batch(*reader);
    // A reader at its end, or one that failed, is let go: a later call finds no such resource.
    if (!batch || batch->done) (void)resources::close(table, id);
    if (!batch) return fail(batch.error());
    std::string out = R"({"lines":[)";
    for (std::size_t i = 0; i < batch->lines.size(); ++i) {
        if (i > 0) out += ',';
        json::append_quoted(out, batch->lines[i]);
    }
    return json_answer(out + fmt::format(R"(],"done":{}}})", batch->done));
}

Answer permission_only(const Call& call) {
    return fail(fmt::format("{} is a permission, not a command", call.invoke.name));
}

constexpr Binding bindings[] = {
    {"plugin:fs|exists", RunOn::task, exists},
    {"plugin:fs|mkdir", RunOn::task, mkdir},
    {"plugin:fs|read_dir", RunOn::task, read_dir},
    {"plugin:fs|read_file", RunOn::task, read_file},
    {"plugin:fs|read_text_file", RunOn::task, read_text_file},
    {"plugin:fs|read_text_file_lines", RunOn::task, read_text_file_lines},
    {"plugin:fs|read_text_file_lines_next", RunOn::task, read_text_file_lines_next},
    {"plugin:fs|scope-app-index", RunOn::ui_thread, permission_only},
    {"plugin:fs|scope-app-recursive", RunOn::ui_thread, permission_only},
    {"plugin:fs|write_text_file", RunOn::task, write_text_file},
};

} // namespace

Result<Resolved> arg_scoped_path(const Invoke& invoke) {
    const std::string path = TRY(arg_text(invoke, "path", scope::max_path_bytes));
    const json::Value* named = TRY(arg_value(invoke, "baseDir", false));
    if (!named || named->is_null()) {
        if (!path.starts_with('/')) return fail(invalid_args("path", invoke.name, "a relative path needs a `baseDir`"));
        return scope::resolve(BaseKind::app_data, path, scoped_bases(invoke.app));
    }
    const std::string name = TRY(arg_text(invoke, "baseDir", 64));
    const auto known =
        std::find_if(base_names.begin(), base_names.end(), [&](const auto& b) { return b.first == name; });
    if (known == base_names.end())
        return fail(invalid_args("baseDir", invoke.name,
                                 fmt::format("no folder is named {}; one of appData, appConfig, appLocalData, "
                                             "appCache, appLog",
                                             json::debug_quote(name))));
    return scope::resolve(known->second, path, scoped_bases(invoke.app));
}

scope::Bases scoped_bases(const AppHandle& app) { return scope::bases_from(app.paths()); }

Result<std::string> read_scoped_file(const Resolved& r, const scope::Bases& bases, std::size_t limit) {
    std::size_t size = 0;
    const base::Fd file = TRY(open_regular(r, bases, &size));
    const auto too_large = [&] { return fail(fmt::format("the file {} is larger than {} bytes", quoted(r), limit)); };
    if (size > limit) return too_large();
    std::string out;
    out.reserve(size);
    if (auto read = base::read_all(file.get(), out, limit); !read) {
        if (read.error().code == EFBIG) return too_large();
        return fail(fmt::format("the file {} cannot be read: {}", quoted(r), base::text(read.error())));
    }
    return out;
}

std::span<const Binding> fs_bindings() { return bindings; }

} // namespace shell::services
