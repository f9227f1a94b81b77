#pragma once
// Directories below a root, walked by name without following links, with a
// bounded number of descriptors whatever the depth: a path holds only its
// deepest few directories open and opens the others again from the nearest
// held one when it comes back to them.
#include "base/fd.hpp"
#include "base/result.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace unpack::tree {

// A directory that a path and the files queued for it share.
using DirRef = std::shared_ptr<const base::Fd>;

class DirPath {
public:
    static constexpr std::size_t default_held = 16;

    explicit DirPath(DirRef root, std::size_t held = default_held) : root_(std::move(root)), held_(held) {}

    const DirRef& root() const { return root_; }
    // Levels below the root.
    std::size_t depth() const { return levels_.size(); }
    const std::string& name(std::size_t level) const { return levels_[level].name; }

    // Leaves the levels below `depth`.
    void up_to(std::size_t depth);
    // Goes down into `dir`, which is `name` in the deepest directory.
    void down(std::string name, DirRef dir);
    // The deepest directory, opened again along the names when it was let go;
    // fails when something else has taken a name's place since.
    base::Sys<DirRef> deepest();

private:
    struct Level {
        std::string name;
        DirRef dir; // empty once let go
    };
    DirRef root_;
    std::size_t held_;
    std::vector<Level> levels_;
};

// Removes every node below `root` that `doomed` names, with all that lies below
// it, looking through the other directories for more. Never follows a link and
// holds a bounded number of descriptors. Goes on past a node it cannot remove
// and gives the first failure.
base::Sys<void> remove_below(const DirRef& root, const std::function<bool(const struct stat&)>& doomed);

} // namespace unpack::tree
