#pragma once
// Builders of gzip-compressed tar archives for tests and benchmarks: server
// bundles of every shape, hostile entries included. Header-only, so that the
// benchmarks can use it without the test library.
#include <archive.h>
#include <archive_entry.h>

#include <sys/sysmacros.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

struct TarEntry {
    enum class Kind { file, dir, symlink, hardlink, fifo, char_device };
    std::string path;
    Kind kind = Kind::file;
    std::string content; // file data
    std::string target;  // link target
    int mode = 0644;
};

inline TarEntry tar_file(std::string path, std::string content, int mode = 0644) {
    return {std::move(path), TarEntry::Kind::file, std::move(content), {}, mode};
}
inline TarEntry tar_dir(std::string path, int mode = 0755) {
    return {std::move(path), TarEntry::Kind::dir, {}, {}, mode};
}
inline TarEntry tar_symlink(std::string path, std::string target) {
    return {std::move(path), TarEntry::Kind::symlink, {}, std::move(target), 0777};
}
inline TarEntry tar_hardlink(std::string path, std::string target) {
    return {std::move(path), TarEntry::Kind::hardlink, {}, std::move(target), 0644};
}

// Writes entries one by one into a .tar.gz (pax format, gzip level 6 like `tar -czf`).
class TarGzWriter {
public:
    explicit TarGzWriter(const std::filesystem::path& out) : a_(archive_write_new()), e_(archive_entry_new()) {
        archive_write_set_format_pax_restricted(a_);
        archive_write_add_filter_gzip(a_);
        archive_write_set_bytes_in_last_block(a_, 1);
        check(archive_write_open_filename(a_, out.c_str()));
    }
    ~TarGzWriter() {
        close();
        archive_entry_free(e_);
    }
    TarGzWriter(const TarGzWriter&) = delete;
    TarGzWriter& operator=(const TarGzWriter&) = delete;

    void add(const TarEntry& t) {
        archive_entry_clear(e_);
        archive_entry_set_pathname(e_, t.path.c_str());
        archive_entry_set_perm(e_, static_cast<mode_t>(t.mode));
        archive_entry_set_mtime(e_, 1700000000, 0);
        switch (t.kind) {
        case TarEntry::Kind::file:
            archive_entry_set_filetype(e_, AE_IFREG);
            archive_entry_set_size(e_, static_cast<la_int64_t>(t.content.size()));
            break;
        case TarEntry::Kind::dir: archive_entry_set_filetype(e_, AE_IFDIR); break;
        case TarEntry::Kind::symlink:
            archive_entry_set_filetype(e_, AE_IFLNK);
            archive_entry_set_symlink(e_, t.target.c_str());
            break;
        case TarEntry::Kind::hardlink:
            archive_entry_set_filetype(e_, AE_IFREG);
            archive_entry_set_hardlink(e_, t.target.c_str());
            break;
        case TarEntry::Kind::fifo: archive_entry_set_filetype(e_, AE_IFIFO); break;
        case TarEntry::Kind::char_device:
            archive_entry_set_filetype(e_, AE_IFCHR);
            archive_entry_set_rdev(e_, makedev(1, 3));
            break;
        }
        check(archive_write_header(a_, e_));
        if (!t.content.empty() && t.kind == TarEntry::Kind::file &&
            archive_write_data(a_, t.content.data(), t.content.size()) != static_cast<la_ssize_t>(t.content.size()))
            fail_now();
    }

    void close() {
        if (!a_) return;
        check(archive_write_close(a_));
        archive_write_free(a_);
        a_ = nullptr;
    }

private:
    void check(int r) {
        if (r < ARCHIVE_WARN) fail_now();
    }
    [[noreturn]] void fail_now() {
        std::fprintf(stderr, "tar fixture: %s\n", archive_error_string(a_));
        std::abort();
    }
    archive* a_;
    archive_entry* e_;
};

inline void write_tar_gz(const std::filesystem::path& out, const std::vector<TarEntry>& entries) {
    TarGzWriter w(out);
    for (const auto& e : entries) w.add(e);
}

// Gzips a tar stream made by hand, for entries that the writer above will not make.
inline void write_gz(const std::filesystem::path& out, std::string_view tar) {
    archive* a = archive_write_new();
    archive_write_set_format_raw(a);
    archive_write_add_filter_gzip(a);
    archive_entry* e = archive_entry_new();
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_size(e, static_cast<la_int64_t>(tar.size()));
    bool ok = archive_write_open_filename(a, out.c_str()) == ARCHIVE_OK && archive_write_header(a, e) == ARCHIVE_OK &&
              archive_write_data(a, tar.data(), tar.size()) == static_cast<la_ssize_t>(tar.size()) &&
              archive_write_close(a) == ARCHIVE_OK;
    if (!ok) {
        std::fprintf(stderr, "gzip fixture: %s\n", archive_error_string(a));
        std::abort();
    }
    archive_entry_free(e);
    archive_write_free(a);
}

// The smallest tree that passes validation, with the given entry script.
inline std::vector<TarEntry> minimal_bundle(std::string server_js = "console.log('hello');\n") {
    return {
        tar_file("server.js", std::move(server_js)),
        tar_dir("node_modules"),
        tar_dir("node_modules/next"),
        tar_file("node_modules/next/package.json", "{\"name\":\"next\"}\n"),
        tar_dir(".next"),
        tar_dir(".next/static"),
        tar_dir(".next/static/chunks"),
        tar_dir(".next/static/media"),
    };
}

} // namespace testing_support
