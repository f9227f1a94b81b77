#include "archive/tar_unpack.hpp"

#include "archive/dir_path.hpp"
#include "archive/gzip_blocks.hpp"
#include "base/fd.hpp"
#include "base/unicode.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <span>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <unordered_set>
#include <vector>

namespace unpack {

namespace fs = std::filesystem;
using base::Error;
using base::Fd;
using base::Sys;

namespace {

using tree::DirRef;

// ---- failures ---------------------------------------------------------------------------------

// Inside, a failure is an Error; unpack_tar_gz makes its text once. A failure
// on an entry has the step "unpack `<path>`"; the archive's own have these.
constexpr std::string_view open_archive_step = "open archive";
constexpr std::string_view read_entries_step = "read archive entries";
constexpr std::string_view read_entry_step = "read entry";

std::unexpected<Error> entry_failure(std::string_view shown_path, int code = errno) {
    return base::sys_fail(fmt::format("unpack `{}`", shown_path), code);
}

// A step's failure as the failure of the entry it was done for.
template <class T>
Sys<T> for_entry(Sys<T> done, std::string_view shown_path) {
    if (!done) return entry_failure(shown_path, done.error().code);
    return done;
}

// What the unpack refuses to do has no OS code; the step is the whole reason.
std::unexpected<Error> refusal(std::string reason) { return base::sys_fail(std::move(reason), 0); }

// A failure that libarchive reports; its text stays in the archive until unpack_tar_gz takes it.
std::unexpected<Error> archive_failure(archive* a, std::string_view step) {
    return base::sys_fail(std::string(step), archive_errno(a));
}

// ---- paths --------------------------------------------------------------------------------

// The parts of a relative path, without empty and "." parts.
std::vector<std::string_view> path_parts(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = std::min(path.find('/', start), path.size());
        auto part = path.substr(start, end - start);
        if (!part.empty() && part != ".") parts.push_back(part);
        start = end + 1;
    }
    return parts;
}

// The parts of an entry path below the target; nothing for an absolute path
// or one with a `..` part.
std::optional<std::vector<std::string_view>> inside_parts(std::string_view path) {
    if (path.starts_with('/')) return std::nullopt;
    auto parts = path_parts(path);
    if (std::ranges::find(parts, "..") != parts.end()) return std::nullopt;
    return parts;
}

// Whether a symbolic link `depth` directories below the target that points
// at `target` stays inside the target.
bool link_stays_inside(std::size_t depth, std::string_view target) {
    if (target.starts_with('/')) return false;
    for (auto part : path_parts(target)) {
        if (part != "..") ++depth;
        else if (depth-- == 0) return false;
    }
    return true;
}

std::string joined(std::span<const std::string_view> parts) {
    std::string out;
    for (auto p : parts) {
        if (!out.empty()) out += '/';
        out += p;
    }
    return out;
}

// The nodes this unpack made, by device and inode: what a hard link may lead
// to. Shared with the writers.
class Made {
public:
    Sys<void> add(int fd) { return add_at(fd, ""); }
    // `name` in `dir`, not followed when it is a link; the directory itself when empty.
    Sys<void> add_at(int dir, const char* name) {
        struct stat st;
        if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW | (*name ? 0 : AT_EMPTY_PATH)) < 0)
            return base::sys_fail("stat");
        std::lock_guard lock(mutex_);
        nodes_.insert(key(st));
        return {};
    }
    bool contains(const struct stat& st) const {
        std::lock_guard lock(mutex_);
        return nodes_.contains(key(st));
    }

private:
    struct Key {
        dev_t dev;
        ino_t ino;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const { return std::hash<ino_t>{}(k.ino) ^ (k.dev * 0x9e3779b97f4a7c15u); }
    };
    static Key key(const struct stat& st) { return {st.st_dev, st.st_ino}; }

    mutable std::mutex mutex_;
    std::unordered_set<Key, KeyHash> nodes_;
};

// ---- file system steps ------------------------------------------------------------------------

// The directory `name` in `parent`, made (and recorded as made) when missing;
// ELOOP or ENOTDIR when something else is there.
Sys<Fd> open_or_make_dir(int parent, const char* name, Made& made) {
    // Made first: into a fresh tree, which is the common case, that saves a lookup.
    if (::mkdirat(parent, name, 0777) == 0) TRY(made.add_at(parent, name));
    else if (errno != EEXIST) return base::sys_fail("make directory");
    return base::open_at(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
}

// Creates the file `name` in `parent`, replacing a file or link already there
// (never writing through it), and records it as made.
Sys<Fd> create_file(int parent, const char* name, mode_t mode, Made& made) {
    constexpr int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;
    auto created = base::open_at(parent, name, flags, mode);
    if (!created && created.error().code == EEXIST) {
        if (::unlinkat(parent, name, 0) < 0 && errno != ENOENT) return base::sys_fail("unlink");
        created = base::open_at(parent, name, flags, mode);
    }
    if (created) TRY(made.add(created->get()));
    return created;
}

// A file whose data ends at `end` gets the rest of its size as a hole, which
// takes no room on the disk.
Sys<void> extend_to(int file, std::size_t end, std::size_t size) {
    if (end < size && ::ftruncate(file, static_cast<off_t>(size)) < 0) return base::sys_fail("truncate");
    return {};
}

// Applies mode and times and closes the file.
Sys<void> finish_file(Fd file, mode_t mode, const timespec& mtime) {
    timespec times[2] = {mtime, mtime};
    if (::fchmod(file.get(), mode) < 0 || ::futimens(file.get(), times) < 0)
        return base::sys_fail("set mode and times");
    return file.close();
}

// ---- file contents ---------------------------------------------------------------------------------

struct Contents {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0; // of the file, and of the bytes held
    std::size_t data = 0; // the end of the archive's data: the rest is a hole
};

struct FileJob {
    DirRef parent;
    std::string name;
    std::string shown_path;
    Contents contents;
    mode_t mode = 0;
    timespec mtime{};
};

Sys<void> write_contents(const FileJob& job, Made& made) {
    Fd file = TRY(create_file(job.parent->get(), job.name.c_str(), job.mode, made));
    const auto& c = job.contents;
    TRY(base::pwrite_all(file.get(), std::string_view(c.bytes.get(), c.data), 0));
    TRY(extend_to(file.get(), c.data, c.size));
    return finish_file(std::move(file), job.mode, job.mtime);
}

// Threads that write whole small files while the walk goes on. Files go in
// batches, one directory's files to one writer, so that writers seldom wait
// for each other on a directory or wake each other up.
class WriterPool {
public:
    WriterPool(unsigned count, const Limits& limits, Made& made) : limits_(limits), made_(made) {
        for (unsigned i = 0; i < count; ++i) {
            auto lane = std::make_unique<Lane>();
            try {
                lane->thread = std::thread([this, l = lane.get()] { work(*l); });
            } catch (const std::system_error&) {
                break; // fewer writers, or the walk writes itself
            }
            lanes_.push_back(std::move(lane));
        }
    }
    ~WriterPool() { close(); }
    WriterPool(const WriterPool&) = delete;
    WriterPool& operator=(const WriterPool&) = delete;

    bool active() const { return !lanes_.empty(); }
    bool failed() const { return failed_.load(std::memory_order_relaxed); }

    // Queues a file of the directory whose path hashes to `dir_hash`. A batch
    // holds one directory, so that the queue holds few open at once.
    void add(FileJob job, std::size_t dir_hash) {
        if (!batch_.files.empty() &&
            (batch_.dir != job.parent.get() || batch_.files.size() >= batch_files || batch_.bytes >= batch_bytes))
            flush();
        batch_.dir = job.parent.get();
        batch_.dir_hash = dir_hash;
        batch_.bytes += job.contents.size;
        batch_.files.push_back(std::move(job));
    }

    // Waits until every queued file is written.
    void drain() {
        flush();
        std::unique_lock lock(budget_mutex_);
        budget_cv_.wait(lock, [&] { return in_flight_batches_ == 0; });
    }

    // Waits for the queued writes and ends the threads; the first failure.
    std::optional<Error> finish() {
        drain();
        close();
        std::lock_guard lock(budget_mutex_);
        return error_;
    }

private:
    static constexpr std::size_t batch_files = 64;
    static constexpr std::size_t batch_bytes = 1 << 20;

    struct Batch {
        const Fd* dir = nullptr;
        std::size_t dir_hash = 0;
        std::size_t bytes = 0;
        std::vector<FileJob> files;
    };
    struct Lane {
        std::mutex mutex;
        std::condition_variable cv;
        std::deque<Batch> queue;
        bool closing = false;
        std::thread thread;
    };

    void flush() {
        if (batch_.files.empty()) return;
        {
            std::unique_lock lock(budget_mutex_);
            budget_cv_.wait(lock, [&] {
                return failed_ || in_flight_batches_ == 0 ||
                       (in_flight_bytes_ + batch_.bytes <= limits_.queued_bytes &&
                        in_flight_batches_ < limits_.queued_batches);
            });
            if (failed_) {
                batch_ = Batch{};
                return;
            }
            in_flight_bytes_ += batch_.bytes;
            ++in_flight_batches_;
        }
        Lane& lane = *lanes_[batch_.dir_hash % lanes_.size()];
        {
            std::lock_guard lock(lane.mutex);
            lane.queue.push_back(std::move(batch_));
        }
        lane.cv.notify_one();
        batch_ = Batch{};
    }

    void close() {
        for (auto& lane : lanes_) {
            {
                std::lock_guard lock(lane->mutex);
                lane->closing = true;
            }
            lane->cv.notify_one();
        }
        for (auto& lane : lanes_) lane->thread.join();
        lanes_.clear();
    }

    void work(Lane& lane) {
        pthread_setname_np(pthread_self(), "unpack-writer");
        for (;;) {
            Batch batch;
            {
                std::unique_lock lock(lane.mutex);
                lane.cv.wait(lock, [&] { return lane.closing || !lane.queue.empty(); });
                if (lane.queue.empty()) return;
                batch = std::move(lane.queue.front());
                lane.queue.pop_front();
            }
            std::optional<Error> error;
            for (const auto& job : batch.files) {
                if (failed()) break;
                if (auto written = for_entry(write_contents(job, made_), job.shown_path); !written) {
                    error = std::move(written).error();
                    break;
                }
            }
            std::size_t bytes = batch.bytes;
            batch = Batch{};
            {
                std::lock_guard lock(budget_mutex_);
                in_flight_bytes_ -= bytes;
                --in_flight_batches_;
                if (error && !error_) {
                    error_ = std::move(error);
                    failed_ = true;
                }
            }
            budget_cv_.notify_all();
        }
    }

    Limits limits_;
    Made& made_;
    std::vector<std::unique_ptr<Lane>> lanes_;
    Batch batch_; // the walk's side only
    std::mutex budget_mutex_;
    std::condition_variable budget_cv_;
    std::size_t in_flight_bytes_ = 0;
    std::size_t in_flight_batches_ = 0;
    std::atomic<bool> failed_ = false;
    std::optional<Error> error_;
};

// ---- the walk ---------------------------------------------------------------------------------------

struct ArchiveDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveDeleter>;

std::string archive_text(archive* a) {
    const char* s = archive_error_string(a);
    return s ? s : "unknown error";
}

struct Walk {
    archive* a;
    fs::path target;
    const Bounds& bounds;
    const Limits& limits;
    // The directories along the last path, so that the entries of one
    // directory, which archives keep together, cost no lookups.
    tree::DirPath path;
    WriterPool& pool;
    Made& made;
    std::unordered_set<std::size_t> pending; // hashes of paths with queued writes
    std::vector<std::string> links;          // symbolic links made
};

std::string shown(const Walk& w, std::span<const std::string_view> parts) {
    return ::text::path_text(w.target / joined(parts));
}

// Queued writes to the same path go first, so the archive's order holds.
void settle(Walk& w, std::string_view path) {
    if (!w.pending.contains(std::hash<std::string_view>{}(path))) return;
    w.pool.drain();
    w.pending.clear();
}

// The directory that holds an entry, made as needed. What was in the target
// before the unpack gives way to the archive's directories, as it does to its
// files; a link of the archive itself is in the way only for an entry that no
// tar writer makes, and fails.
Sys<DirRef> enter(Walk& w, std::span<const std::string_view> entry_parts) {
    auto dirs = entry_parts.first(entry_parts.size() - 1);
    auto& p = w.path;
    std::size_t keep = 0;
    while (keep < p.depth() && keep < dirs.size() && p.name(keep) == dirs[keep]) ++keep;
    p.up_to(keep);
    for (std::size_t i = keep; i < dirs.size(); ++i) {
        settle(w, joined(dirs.first(i + 1)));
        std::string name(dirs[i]);
        auto parent = TRY(for_entry(p.deepest(), shown(w, entry_parts)));
        auto dir = open_or_make_dir(parent->get(), name.c_str(), w.made);
        struct stat st;
        if (!dir && (dir.error().code == ELOOP || dir.error().code == ENOTDIR) &&
            ::fstatat(parent->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (!w.made.contains(st)) {
                if (::unlinkat(parent->get(), name.c_str(), 0) < 0) return entry_failure(shown(w, entry_parts));
                dir = open_or_make_dir(parent->get(), name.c_str(), w.made);
            } else if (S_ISLNK(st.st_mode)) {
                return refusal(fmt::format("`{}` lies beneath `{}`, a symbolic link of the archive",
                                           shown(w, entry_parts), shown(w, dirs.first(i + 1))));
            }
        }
        if (!dir) return entry_failure(shown(w, entry_parts), dir.error().code);
        p.down(std::move(name), std::make_shared<const Fd>(std::move(*dir)));
    }
    return for_entry(p.deepest(), shown(w, entry_parts));
}

Sys<void> make_directory(Walk& w, std::span<const std::string_view> parts, mode_t mode) {
    auto parent = TRY(enter(w, parts));
    settle(w, joined(parts));
    std::string name(parts.back());
    auto dir = open_or_make_dir(parent->get(), name.c_str(), w.made);
    if (!dir && (dir.error().code == ELOOP || dir.error().code == ENOTDIR)) {
        // A file or link where the archive has a directory: the archive wins.
        if (::unlinkat(parent->get(), name.c_str(), 0) < 0) return entry_failure(shown(w, parts));
        dir = open_or_make_dir(parent->get(), name.c_str(), w.made);
    }
    if (!dir) return entry_failure(shown(w, parts), dir.error().code);
    // The owner keeps full access, so the tree can be updated and removed later.
    if (::fchmod(dir->get(), (mode & 0777) | 0700) < 0) return entry_failure(shown(w, parts));
    w.path.down(std::move(name), std::make_shared<const Fd>(std::move(*dir)));
    return {};
}

Sys<void> make_symlink(Walk& w, std::span<const std::string_view> parts, const char* target) {
    if (!link_stays_inside(parts.size() - 1, target)) return {};
    auto parent = TRY(enter(w, parts));
    settle(w, joined(parts));
    std::string name(parts.back());
    bool made = ::symlinkat(target, parent->get(), name.c_str()) == 0 ||
                (errno == EEXIST && ::unlinkat(parent->get(), name.c_str(), 0) == 0 &&
                 ::symlinkat(target, parent->get(), name.c_str()) == 0);
    if (!made) return entry_failure(shown(w, parts));
    TRY(for_entry(w.made.add_at(parent->get(), name.c_str()), shown(w, parts)));
    w.links.push_back(joined(parts));
    return {};
}

// A link may stay inside by its own text yet lead out through other links
// (`a -> x/b/../..` with `x/b -> ../y`); once the tree is complete the
// kernel's resolution below the target tells, and such links go.
void drop_links_that_lead_out(const Walk& w) {
    int root = w.path.root()->get();
    for (const auto& link : w.links) {
        auto reached = base::open_beneath(root, link.c_str(), O_PATH);
        if (!reached && reached.error().code == EXDEV) ::unlinkat(root, link.c_str(), 0);
    }
}

// The directory at `parts` below the target, looked up without making
// anything and without following links; ENOENT, ENOTDIR or ELOOP otherwise.
Sys<Fd> find_dir(const Walk& w, std::span<const std::string_view> parts) {
    Fd dir = TRY(base::open_at(w.path.root()->get(), ".", O_RDONLY | O_DIRECTORY));
    for (auto part : parts)
        dir = TRY(base::open_at(dir.get(), std::string(part).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
    return dir;
}

// A hard link may lead only to a regular file that this unpack wrote: never to
// a link (which would keep its way out when the link itself is dropped), a
// directory or what was there before.
Sys<void> make_hardlink(Walk& w, std::span<const std::string_view> parts, const char* target) {
    auto target_parts = inside_parts(target);
    if (!target_parts || target_parts->empty()) return {};
    w.pool.drain();
    w.pending.clear();
    auto refused = [&] {
        return refusal(fmt::format("the hard link `{}` leads to `{}`, which is not a file unpacked before it",
                                   shown(w, parts), target));
    };
    auto target_dir = find_dir(w, std::span(*target_parts).first(target_parts->size() - 1));
    if (!target_dir) return refused();
    std::string target_name(target_parts->back());
    struct stat st;
    if (::fstatat(target_dir->get(), target_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) < 0 || !S_ISREG(st.st_mode) ||
        !w.made.contains(st))
        return refused();
    auto parent = TRY(enter(w, parts));
    std::string name(parts.back());
    auto link = [&] { return ::linkat(target_dir->get(), target_name.c_str(), parent->get(), name.c_str(), 0) == 0; };
    if (link()) return {};
    if (errno == EEXIST && ::unlinkat(parent->get(), name.c_str(), 0) == 0 && link()) return {};
    return entry_failure(shown(w, parts));
}

// Hands each block of the entry's data to `take(offset, bytes)`; the end of
// the data is the size that the entry has, whatever its sparse map says. Gives
// the end of the data taken.
template <class Take>
Sys<std::size_t> each_data_block(archive* a, const FileJob& job, std::size_t size, Take take) {
    std::size_t end = 0;
    for (;;) {
        const void* buf;
        std::size_t len;
        la_int64_t offset;
        int r = archive_read_data_block(a, &buf, &len, &offset);
        if (r == ARCHIVE_EOF) return end;
        if ((r != ARCHIVE_OK && r != ARCHIVE_WARN) || offset < 0) return archive_failure(a, read_entry_step);
        auto at = static_cast<std::size_t>(offset);
        if (at > size || len > size - at) return entry_failure(job.shown_path, EFBIG);
        TRY(take(at, std::string_view(static_cast<const char*>(buf), len)));
        end = std::max(end, at + len);
    }
}

// Reads the data of an entry that is not sparse into memory; a gap (which
// such an entry does not have) reads as zeros.
Sys<Contents> read_contents(archive* a, const FileJob& job, std::size_t size) {
    Contents c{std::make_unique_for_overwrite<char[]>(size), size};
    TRY(each_data_block(a, job, size, [&](std::size_t at, std::string_view bytes) -> Sys<void> {
        if (at > c.data) std::memset(c.bytes.get() + c.data, 0, at - c.data);
        std::memcpy(c.bytes.get() + at, bytes.data(), bytes.size());
        c.data = std::max(c.data, at + bytes.size());
        return {};
    }));
    return c;
}

// Writes an entry from the archive's blocks as they come, each where its
// offset puts it: what no block covers stays a hole.
Sys<void> stream_file(Walk& w, const FileJob& job, std::size_t size) {
    Fd file = TRY(for_entry(create_file(job.parent->get(), job.name.c_str(), job.mode, w.made), job.shown_path));
    std::size_t end = TRY(each_data_block(w.a, job, size, [&](std::size_t at, std::string_view bytes) {
        return for_entry(base::pwrite_all(file.get(), bytes, static_cast<off_t>(at)), job.shown_path);
    }));
    TRY(for_entry(extend_to(file.get(), end, size), job.shown_path));
    return for_entry(finish_file(std::move(file), job.mode, job.mtime), job.shown_path);
}

Sys<void> make_file(Walk& w, std::span<const std::string_view> parts, archive_entry* e) {
    auto parent = TRY(enter(w, parts));
    std::string path = joined(parts);
    settle(w, path);
    FileJob job{parent, std::string(parts.back()),    shown(w, parts),
                {},     archive_entry_perm(e) & 0777, timespec{archive_entry_mtime(e), archive_entry_mtime_nsec(e)}};
    auto size = static_cast<std::size_t>(std::max<la_int64_t>(archive_entry_size(e), 0));
    // A sparse file is written in place: held in memory, its holes would be written as zeros.
    bool sparse = archive_entry_sparse_count(e) > 0;
    if (sparse || size > w.limits.queued_bytes || !w.pool.active()) return stream_file(w, job, size);
    job.contents = TRY(read_contents(w.a, job, size));
    if (w.pending.size() >= w.limits.pending_paths) {
        w.pool.drain();
        w.pending.clear();
    }
    w.pending.insert(std::hash<std::string_view>{}(path));
    w.pool.add(std::move(job), std::hash<std::string_view>{}(std::string_view(path).substr(0, path.rfind('/') + 1)));
    return {};
}

Sys<void> extract_entry(Walk& w, archive_entry* e) {
    auto parts = inside_parts(archive_entry_pathname(e) ? archive_entry_pathname(e) : "");
    // Outside the target, or the target itself: skipped.
    if (!parts || parts->empty()) return {};
    if (parts->size() > w.bounds.max_depth)
        return refusal(fmt::format("`{}` is more than {} levels deep", shown(w, *parts), w.bounds.max_depth));
    // The file system would refuse such a name only once it is written; a
    // queued file would hold its path until then.
    if (std::ranges::any_of(*parts, [](auto part) { return part.size() > NAME_MAX; }))
        return entry_failure(shown(w, *parts), ENAMETOOLONG);
    if (const char* target = archive_entry_hardlink(e)) return make_hardlink(w, *parts, target);
    switch (archive_entry_filetype(e)) {
    case AE_IFREG: return make_file(w, *parts, e);
    case AE_IFDIR: return make_directory(w, *parts, archive_entry_perm(e));
    case AE_IFLNK: {
        const char* target = archive_entry_symlink(e);
        return make_symlink(w, *parts, target ? target : "");
    }
    default: return {}; // devices, FIFOs, sockets
    }
}

// The inflated archive as the walk reads it, no more than its bound.
struct Stream {
    unpack::pipe::BlockPipePtr blocks;
    std::uint64_t max_bytes = 0;
    std::uint64_t bytes = 0;
    bool failed = false;    // a read failed: the archive is damaged or cut short, or the file unreadable
    bool too_large = false; // the archive expands past its bound
};

std::string too_large_text(std::uint64_t max_bytes) {
    return fmt::format("the archive expands to more than {} bytes", max_bytes);
}

la_ssize_t read_inflated(archive* a, void* client, const void** out) {
    auto& stream = *static_cast<Stream*>(client);
    auto block = unpack::pipe::next_block(*stream.blocks);
    if (block && block->size() > stream.max_bytes - stream.bytes) {
        stream.too_large = true;
        archive_set_error(a, EFBIG, "%s", too_large_text(stream.max_bytes).c_str());
        return -1;
    }
    if (!block) {
        // libarchive keeps a failure as text: the pipe's is made here.
        archive_set_error(a, EIO, "%s", unpack::gzip::error_text(block.error()).c_str());
        stream.failed = true;
        return -1;
    }
    stream.bytes += block->size();
    *out = block->data();
    return static_cast<la_ssize_t>(block->size());
}

Sys<std::uint32_t> walk_entries(Walk& w, const UnpackOptions& options) {
    std::uint32_t count = 0;
    std::uint64_t bytes = 0;
    archive_entry* e = nullptr;
    for (;;) {
        int r = archive_read_next_header(w.a, &e);
        if (r == ARCHIVE_EOF) return count;
        // A warning still gives the entry; a retry means a damaged header, which is no entry at all.
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return archive_failure(w.a, read_entry_step);
        if (count == w.bounds.max_entries)
            return refusal(fmt::format("the archive has more than {} entries", w.bounds.max_entries));
        ++count;
        // The size an entry claims, which for a sparse file is more than its data.
        auto size = static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(e), 0));
        if (size > w.bounds.max_bytes - bytes) return refusal(too_large_text(w.bounds.max_bytes));
        bytes += size;
        TRY(extract_entry(w, e));
        if (w.pool.failed()) return count; // the writer's error is collected by the caller
        if (options.on_entry) options.on_entry(count);
    }
}

// Opens the archive, inflating into `stream`, and unpacks it into the directory.
Sys<std::uint32_t> unpack_into(archive* a, Stream& stream, const fs::path& archive_path, const fs::path& dir,
                               const Bounds& bounds, const UnpackOptions& options) {
    auto inflating = unpack::gzip::open_inflating(archive_path);
    if (!inflating) return base::sys_fail(std::string(open_archive_step), inflating.error().code);
    stream.blocks = std::move(*inflating);
    auto root = std::make_shared<const Fd>(
        TRY(for_entry(base::open(dir.c_str(), O_RDONLY | O_DIRECTORY), ::text::path_text(dir))));
    archive_read_support_format_tar(a);
    archive_read_support_format_empty(a);
    // Opening reads the first header: a read that fails there is a read like
    // any other; only an archive that reads but is no tar cannot be walked.
    if (archive_read_open(a, &stream, nullptr, read_inflated, nullptr) != ARCHIVE_OK)
        return archive_failure(a, stream.failed ? read_entry_step : read_entries_step);

    Made made;
    WriterPool pool(options.writers, options.limits, made);
    Walk w{a, dir, bounds, options.limits, tree::DirPath(root), pool, made, {}, {}};
    auto count = walk_entries(w, options);
    auto write_error = pool.finish();
    if (count && !write_error) {
        drop_links_that_lead_out(w);
        return count;
    }
    // What a failed unpack wrote goes, so that it neither fills the disk (at
    // every try) nor passes for a tree; what was there before stays. The
    // unpack's own failure is the one to tell.
    (void)tree::remove_below(root, [&](const struct stat& st) { return made.contains(st); });
    if (!count) return count;
    return std::unexpected(*write_error);
}

// The one place where a failure becomes text; one that libarchive reported
// is worded by the archive, which must still be open.
std::string failure_text(const Error& e, archive* a) {
    if (e.step == open_archive_step) return "Failed to open archive: " + base::text(e);
    if (e.step == read_entries_step) return "Failed to read archive entries: " + archive_text(a);
    if (e.step == read_entry_step) return "Failed to read entry: " + archive_text(a);
    if (e.code == 0) return "Failed to extract entry: " + e.step;
    return fmt::format("Failed to extract entry: failed to {}: {}", e.step, base::text(e));
}

} // namespace

unsigned default_writers() { return std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u); }

base::Result<std::uint32_t> unpack_tar_gz(const fs::path& archive_path, const fs::path& dir, const Bounds& bounds,
                                          const UnpackOptions& options) {
    Stream stream{.max_bytes = bounds.max_bytes}; // outlives the archive that reads from it
    ArchivePtr a(archive_read_new());
    auto count = unpack_into(a.get(), stream, archive_path, dir, bounds, options);
    // Past the bound, whatever libarchive made of the read that stopped there.
    if (!count && stream.too_large)
        return base::fail(failure_text(refusal(too_large_text(bounds.max_bytes)).error(), a.get()));
    if (!count) return base::fail(failure_text(count.error(), a.get()));
    return *count;
}

} // namespace unpack
