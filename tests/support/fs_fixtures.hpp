#pragma once
// A file that cannot be removed, for tests of removal failures. Root ignores
// permissions, so as root the file gets the immutable attribute instead;
// either is undone when the fixture ends. Header-only.
#include "base/fd.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace testing_support {

class Unremovable {
public:
    explicit Unremovable(std::filesystem::path file) : file_(std::move(file)) {
        if (::geteuid() != 0) {
            std::error_code ec;
            std::filesystem::permissions(file_.parent_path(),
                                         std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec, ec);
            if (ec) why_not_ = "cannot make the directory read-only: " + ec.message();
            else mode_ = Mode::read_only_parent;
            return;
        }
        if (set_immutable(true)) mode_ = Mode::immutable;
        else why_not_ = "the file system refuses the immutable attribute here";
    }
    ~Unremovable() {
        if (mode_ == Mode::immutable) set_immutable(false);
        if (mode_ == Mode::read_only_parent) {
            std::error_code ec;
            std::filesystem::permissions(file_.parent_path(), std::filesystem::perms::owner_all, ec);
        }
    }
    Unremovable(const Unremovable&) = delete;
    Unremovable& operator=(const Unremovable&) = delete;

    bool works() const { return mode_ != Mode::none; }
    const std::string& why_not() const { return why_not_; }

private:
    enum class Mode { none, immutable, read_only_parent };

    bool set_immutable(bool on) {
        auto file = base::open(file_.c_str(), O_RDONLY);
        if (!file) return false;
        int flags = 0;
        if (::ioctl(file->get(), FS_IOC_GETFLAGS, &flags) != 0) return false;
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        return ::ioctl(file->get(), FS_IOC_SETFLAGS, &flags) == 0;
    }

    std::filesystem::path file_;
    Mode mode_ = Mode::none;
    std::string why_not_;
};

} // namespace testing_support
