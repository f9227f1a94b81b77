#include "archive/dir_path.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <string_view>
#include <unistd.h>

namespace unpack::tree {

using base::Fd;
using base::Sys;

namespace {

constexpr int dir_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW;

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

// The names in a directory, read through a descriptor of their own so that
// the directory's stays where it is.
Sys<std::vector<std::string>> names_in(int dir) {
    Fd listed = TRY(base::open_at(dir, ".", O_RDONLY | O_DIRECTORY));
    std::unique_ptr<DIR, DirCloser> d(::fdopendir(listed.get()));
    if (!d) return base::sys_fail("list directory");
    listed.release(); // the stream owns it now
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(d.get());
        if (!e) break;
        std::string_view name = e->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    if (errno != 0) return base::sys_fail("list directory");
    return names;
}

class Removal {
public:
    Removal(const DirRef& root, const std::function<bool(const struct stat&)>& doomed) : path_(root), doomed_(doomed) {}

    // Removes in the deepest directory of the path what is doomed, or all of it.
    void remove_in(bool all) {
        std::vector<std::pair<std::string, bool>> subdirs; // name, and whether all of it goes
        {
            auto dir = path_.deepest();
            if (!dir) return note(dir.error());
            auto names = names_in((*dir)->get());
            if (!names) return note(names.error());
            for (auto& name : *names) {
                struct stat st;
                if (::fstatat((*dir)->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) < 0) {
                    if (errno != ENOENT) note(base::Error{errno, "stat"});
                    continue;
                }
                bool goes = all || doomed_(st);
                if (S_ISDIR(st.st_mode)) subdirs.emplace_back(std::move(name), goes);
                else if (goes && ::unlinkat((*dir)->get(), name.c_str(), 0) < 0 && errno != ENOENT)
                    note(base::Error{errno, "unlink"});
            }
        }
        // Descriptors are held for the deepest levels only, whatever the depth.
        for (auto& [name, goes] : subdirs) {
            auto parent = path_.deepest();
            if (!parent) return note(parent.error());
            auto sub = base::open_at((*parent)->get(), name.c_str(), dir_flags);
            if (!sub) {
                if (sub.error().code != ENOENT) note(sub.error());
                continue;
            }
            path_.down(name, std::make_shared<const Fd>(std::move(*sub)));
            parent->reset();
            remove_in(goes);
            path_.up_to(path_.depth() - 1);
            if (!goes) continue;
            parent = path_.deepest();
            if (!parent) return note(parent.error());
            if (::unlinkat((*parent)->get(), name.c_str(), AT_REMOVEDIR) < 0 && errno != ENOENT)
                note(base::Error{errno, "remove directory"});
        }
    }

    Sys<void> result() const {
        if (first_failure_) return std::unexpected(*first_failure_);
        return {};
    }

private:
    void note(const base::Error& e) {
        if (!first_failure_) first_failure_ = e;
    }

    DirPath path_;
    const std::function<bool(const struct stat&)>& doomed_;
    std::optional<base::Error> first_failure_;
};

} // namespace

void DirPath::up_to(std::size_t depth) {
    if (depth < levels_.size()) levels_.resize(depth);
}

void DirPath::down(std::string name, DirRef dir) {
    levels_.push_back({std::move(name), std::move(dir)});
    // The held levels are the deepest ones; the one that falls out of them is let go.
    if (levels_.size() > held_) levels_[levels_.size() - 1 - held_].dir.reset();
}

Sys<DirRef> DirPath::deepest() {
    if (levels_.empty()) return root_;
    if (levels_.back().dir) return levels_.back().dir;
    std::size_t from = levels_.size();
    while (from > 0 && !levels_[from - 1].dir) --from;
    DirRef at = from == 0 ? root_ : levels_[from - 1].dir;
    for (std::size_t i = from; i < levels_.size(); ++i) {
        at = std::make_shared<const Fd>(TRY(base::open_at(at->get(), levels_[i].name.c_str(), dir_flags)));
        if (i + held_ >= levels_.size()) levels_[i].dir = at;
    }
    return at;
}

Sys<void> remove_below(const DirRef& root, const std::function<bool(const struct stat&)>& doomed) {
    Removal removal(root, doomed);
    removal.remove_in(false);
    return removal.result();
}

} // namespace unpack::tree
