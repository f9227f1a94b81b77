#include "lib/sidecar/bundle.hpp"
#include "manifest/settings.hpp"
#include "support/bundle_fixtures.hpp"
#include "support/fs_fixtures.hpp"
#include "support/support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <random>
#include <sys/stat.h>

namespace fs = std::filesystem;
namespace bundle = zanfer_hmis_lib::bundle;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;
using testing_support::CapturedLog;
using testing_support::read_text;
using testing_support::TarEntry;
using testing_support::TempDir;
using testing_support::write_text;

namespace {

// An application whose resources hold a bundle archive; its tree unpacks to
// <root>/data/standalone.
struct Bundle {
    TempDir tmp;
    fs::path resources = tmp.path / "resources";
    fs::path archive = resources / "standalone.tar.gz";
    fs::path dir = tmp.path / "data" / "standalone";
    fs::path marker = dir / ".zanfer-desktop-version";
    shell::AppHandle app = testing_support::test_app(tmp.path, resources);

    explicit Bundle(const std::vector<TarEntry>& entries = testing_support::minimal_bundle()) { pack(entries); }

    void pack(const std::vector<TarEntry>& entries) {
        fs::create_directories(resources);
        testing_support::write_tar_gz(archive, entries);
    }
    std::string fingerprint() const { return bundle::fingerprint_hex(*bundle::fingerprint_archive(archive)); }
    std::string marker_text(std::string_view version = "1.0.37") const {
        return fmt::format("version={}\narchive_fnv1a={}", version, fingerprint());
    }
    std::string shown_dir() const { return dir.string(); }
};

std::vector<TarEntry> bundle_with_files(std::size_t total_entries) {
    auto entries = testing_support::minimal_bundle();
    for (std::size_t i = entries.size(); i < total_entries; ++i)
        entries.push_back(testing_support::tar_file(fmt::format("public/f{}.txt", i), "x"));
    return entries;
}

std::vector<std::string> with_prefix(const CapturedLog& log, std::string_view prefix) {
    std::vector<std::string> out;
    for (auto& m : log.messages())
        if (m.starts_with(prefix)) out.push_back(m);
    return out;
}

} // namespace

TEST(Fingerprint, IsFnv1aOverEveryByte) {
    TempDir tmp;
    std::string big(200000, '\0'); // spans several 65,536-byte blocks
    std::mt19937 rng(3);
    for (auto& c : big) c = static_cast<char>(rng());
    std::uint64_t big_hash = bundle::fnv1a(bundle::fnv_offset_basis, std::as_bytes(std::span(big)));
    struct Case {
        std::string content;
        std::string hex;
    } cases[] = {
        {"", "cbf29ce484222325"},
        {"a", "af63dc4c8601ec8c"},
        {"foobar", "85944171f73967e8"},
        {big, fmt::format("{:016x}", big_hash)},
    };
    for (const auto& c : cases) {
        write_text(tmp.path / "archive", c.content);
        auto fp = bundle::fingerprint_archive(tmp.path / "archive");
        ASSERT_TRUE(fp) << fp.error();
        EXPECT_EQ(bundle::fingerprint_hex(*fp), c.hex) << c.content.size() << " bytes";
    }
}

TEST(Fingerprint, ReportsOpenAndReadFailures) {
    TempDir tmp;
    EXPECT_EQ(bundle::fingerprint_archive(tmp.path / "missing").error(),
              "Failed to open archive for fingerprinting: No such file or directory (os error 2)");
    EXPECT_EQ(bundle::fingerprint_archive(tmp.path).error(),
              "Failed to read archive for fingerprinting: Is a directory (os error 21)");
}

TEST(StandaloneBundle, FirstStartUnpacksAndWritesTheMarker) {
    Bundle b;
    CapturedLog log;
    auto dir = bundle::ensure_standalone_extracted(b.app);
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_EQ(*dir, b.dir);
    EXPECT_EQ(read_text(b.dir / "server.js"), "console.log('hello');\n");
    EXPECT_EQ(read_text(b.marker), b.marker_text() + "\n") << "the marker ends with a line feed";
    auto messages = log.messages();
    ASSERT_EQ(messages.size(), 3u) << testing::PrintToString(messages);
    EXPECT_EQ(messages[0],
              fmt::format("Extracting standalone bundle from {} to {}", b.archive.string(), b.shown_dir()));
    EXPECT_THAT(messages[1], testing::MatchesRegex("Extracted 8 files in [0-9]+\\.[0-9]s"));
    EXPECT_EQ(messages[2], fmt::format("Standalone bundle extracted successfully for v1.0.37 ({})", b.fingerprint()));
}

TEST(StandaloneBundle, MarkerIsMadeAfreshWhateverTheArchiveLeftUnderItsName) {
    using testing_support::tar_dir;
    using testing_support::tar_hardlink;
    using testing_support::tar_symlink;
    struct Case {
        const char* what;
        std::vector<TarEntry> entries;
        std::optional<std::string> error; // empty: the bundle unpacks
    } cases[] = {
        {"a link to the entry script", {tar_symlink(".zanfer-desktop-version", "server.js")}, {}},
        {"a hard link to the entry script", {tar_hardlink(".zanfer-desktop-version", "server.js")}, {}},
        // The link `key` leads out through `x/to-y` and is dropped at the end; a
        // hard link to it kept its way out to the data directory's key store.
        {"a hard link to a link that leads out",
         {tar_dir("x"), tar_dir("y"), tar_symlink("x/to-y", "../y"), tar_symlink("key", "x/to-y/../../keystore.json"),
          tar_hardlink(".zanfer-desktop-version", "key")},
         "the hard link `{dir}/.zanfer-desktop-version` leads to `key`, which is not a file unpacked before it"},
    };
    for (const auto& c : cases) {
        auto entries = testing_support::minimal_bundle();
        entries.insert(entries.end(), c.entries.begin(), c.entries.end());
        Bundle b(entries);
        fs::path data = b.dir.parent_path();
        write_text(data / "keystore.json", "{\"key\":\"the database key\"}");
        write_text(data / "config.json", "{}");
        auto dir = bundle::ensure_standalone_extracted(b.app);
        EXPECT_EQ(read_text(data / "keystore.json"), "{\"key\":\"the database key\"}") << c.what;
        EXPECT_EQ(read_text(data / "config.json"), "{}") << c.what;
        if (c.error) {
            ASSERT_FALSE(dir) << c.what;
            EXPECT_EQ(dir.error(),
                      "Failed to extract entry: " + fmt::format(fmt::runtime(*c.error), fmt::arg("dir", b.shown_dir())))
                << c.what;
            continue;
        }
        ASSERT_TRUE(dir) << c.what << ": " << dir.error();
        EXPECT_EQ(read_text(b.dir / "server.js"), "console.log('hello');\n") << c.what << ": not written through";
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(b.marker))) << c.what;
        EXPECT_EQ(read_text(b.marker), b.marker_text() + "\n") << c.what;
    }
}

TEST(StandaloneBundle, SecondStartReusesTheTree) {
    Bundle b;
    ASSERT_TRUE(bundle::ensure_standalone_extracted(b.app));
    write_text(b.dir / "server.js", "edited");
    CapturedLog log;
    auto dir = bundle::ensure_standalone_extracted(b.app);
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_THAT(log.messages(), ElementsAre(fmt::format("Standalone already extracted for v1.0.37 ({}) at: {}",
                                                        b.fingerprint(), b.shown_dir())));
    EXPECT_EQ(read_text(b.dir / "server.js"), "edited") << "nothing unpacked";
}

TEST(StandaloneBundle, MarkerWithSurroundingWhiteSpaceStillMatches) {
    Bundle b;
    ASSERT_TRUE(bundle::ensure_standalone_extracted(b.app));
    for (std::string padded : {"\n\n" + b.marker_text() + "\n\n", "  " + b.marker_text() + " \t\r\n",
                               "\u3000" + b.marker_text() + "\u00a0"}) {
        write_text(b.marker, padded);
        CapturedLog log;
        ASSERT_TRUE(bundle::ensure_standalone_extracted(b.app));
        EXPECT_THAT(log.messages(), ElementsAre(StartsWith("Standalone already extracted"))) << padded;
    }
}

TEST(StandaloneBundle, MarkerThatIsNotASmallFileIsNotTrusted) {
    struct Case {
        const char* what;
        std::function<void(const Bundle&)> make;
    } cases[] = {
        {"a FIFO, which is not waited on", [](const Bundle& b) { ASSERT_EQ(::mkfifo(b.marker.c_str(), 0600), 0); }},
        {"the marker padded past 4 KiB",
         [](const Bundle& b) { write_text(b.marker, b.marker_text() + std::string(5000, ' ')); }},
    };
    for (const auto& c : cases) {
        Bundle b;
        ASSERT_TRUE(bundle::ensure_standalone_extracted(b.app));
        fs::remove(b.marker);
        c.make(b);
        CapturedLog log;
        ASSERT_TRUE(bundle::ensure_standalone_extracted(b.app)) << c.what;
        EXPECT_EQ(
            log.messages().at(0),
            fmt::format("Standalone marker mismatch (extracted='', expected='{}'); re-extracting", b.marker_text()))
            << c.what;
        EXPECT_EQ(read_text(b.marker), b.marker_text() + "\n") << c.what;
    }
}

TEST(StandaloneBundle, ChangedArchiveOrVersionUnpacksAfresh) {
    struct Case {
        const char* what;
        bool rebuild_archive;
        std::optional<std::string_view> version;
        std::string expected_version;
    } cases[] = {
        {"rebuilt archive", true, "1.0.37", "1.0.37"},
        {"new version", false, "1.0.38", "1.0.38"},
        {"no version", false, std::nullopt, "unknown"},
    };
    for (const auto& c : cases) {
        Bundle b;
        ASSERT_TRUE(bundle::ensure_standalone_extracted(b.app));
        std::string old_marker = b.marker_text();
        write_text(b.dir / "stale.txt", "from an older bundle");
        if (c.rebuild_archive) b.pack(testing_support::minimal_bundle("console.log('rebuilt');\n"));
        auto settings = manifest::builtin_settings();
        settings.version = c.version;
        auto app = shell::make_app(settings, shell::paths_under(b.tmp.path, b.resources));

        CapturedLog log;
        auto dir = bundle::ensure_standalone_extracted(app);
        ASSERT_TRUE(dir) << c.what << ": " << dir.error();
        std::string expected = b.marker_text(c.expected_version);
        EXPECT_EQ(log.messages().at(0),
                  fmt::format("Standalone marker mismatch (extracted='{}', expected='{}'); re-extracting", old_marker,
                              expected))
            << c.what;
        EXPECT_FALSE(fs::exists(b.dir / "stale.txt")) << c.what << ": the old tree is removed first";
        EXPECT_EQ(read_text(b.marker), expected + "\n") << c.what;
        EXPECT_EQ(read_text(b.dir / "server.js"),
                  c.rebuild_archive ? "console.log('rebuilt');\n" : "console.log('hello');\n");
    }
}

TEST(StandaloneBundle, IncompleteTreeWithMatchingMarkerIsUnpackedAgain) {
    Bundle b;
    ASSERT_TRUE(bundle::ensure_standalone_extracted(b.app));
    fs::remove_all(b.dir / ".next/static/media");
    CapturedLog log;
    ASSERT_TRUE(bundle::ensure_standalone_extracted(b.app));
    auto messages = log.messages();
    ASSERT_GE(messages.size(), 3u);
    EXPECT_EQ(messages[0], fmt::format("Standalone marker matched but extracted bundle is incomplete: Required "
                                       "standalone path missing: {}; re-extracting",
                                       (b.dir / ".next/static/media").string()));
    EXPECT_EQ(messages[1], fmt::format("Standalone marker mismatch (extracted='{}', expected='{}'); re-extracting",
                                       b.marker_text(), b.marker_text()));
    EXPECT_THAT(messages[2], StartsWith("Extracting standalone bundle from"));
    EXPECT_TRUE(fs::is_directory(b.dir / ".next/static/media"));
}

TEST(StandaloneBundle, MissingEntryScriptUnpacksOverTheTreeWithoutRemoval) {
    Bundle b;
    ASSERT_TRUE(bundle::ensure_standalone_extracted(b.app));
    fs::remove(b.dir / "server.js");
    write_text(b.dir / "kept.txt", "not in the archive");
    CapturedLog log;
    ASSERT_TRUE(bundle::ensure_standalone_extracted(b.app));
    EXPECT_THAT(log.messages().at(0), StartsWith("Extracting standalone bundle from")) << "no mismatch line";
    EXPECT_EQ(read_text(b.dir / "kept.txt"), "not in the archive");
    EXPECT_TRUE(fs::exists(b.dir / "server.js"));
}

TEST(StandaloneBundle, TreeMissingARequiredPathAfterUnpackGetsNoMarker) {
    auto entries = testing_support::minimal_bundle();
    std::erase_if(entries, [](const TarEntry& e) { return e.path.starts_with("node_modules"); });
    Bundle b(entries);
    auto dir = bundle::ensure_standalone_extracted(b.app);
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error(), "Required standalone path missing: " + (b.dir / "node_modules/next").string());
    EXPECT_FALSE(fs::exists(b.marker));
}

TEST(StandaloneBundle, ValidationNamesTheFirstMissingPathInOrder) {
    TempDir tmp;
    const char* required[] = {"server.js", "node_modules/next", ".next/static/chunks", ".next/static/media"};
    for (std::size_t present = 0; present <= 4; ++present) {
        fs::remove_all(tmp.path / "tree");
        fs::create_directories(tmp.path / "tree");
        for (std::size_t i = 0; i < present; ++i) fs::create_directories(tmp.path / "tree" / required[i]);
        auto valid = bundle::validate_standalone_dir(tmp.path / "tree");
        if (present == 4) EXPECT_TRUE(valid) << valid.error();
        else
            EXPECT_EQ(valid.error(),
                      "Required standalone path missing: " + (tmp.path / "tree" / required[present]).string());
    }
}

TEST(StandaloneBundle, ProgressIsLoggedEveryFiveHundredEntries) {
    struct Case {
        std::size_t entries;
        std::vector<std::string> progress;
    } cases[] = {
        {499, {}},
        {1000, {"Extracted 500 files so far...", "Extracted 1000 files so far..."}},
    };
    for (const auto& c : cases) {
        Bundle b(bundle_with_files(c.entries));
        CapturedLog log;
        ASSERT_TRUE(bundle::ensure_standalone_extracted(b.app));
        auto lines = with_prefix(log, "Extracted ");
        ASSERT_FALSE(lines.empty());
        EXPECT_THAT(lines.back(), StartsWith(fmt::format("Extracted {} files in ", c.entries)));
        lines.pop_back();
        EXPECT_EQ(lines, c.progress) << c.entries;
    }
}

TEST(StandaloneBundle, UnremovableStaleTreeFailsAfterFiveAttempts) {
    Bundle b;
    ASSERT_TRUE(bundle::ensure_standalone_extracted(b.app));
    write_text(b.marker, "version=0.0.1\narchive_fnv1a=0000000000000000\n");
    fs::create_directories(b.dir / "locked");
    write_text(b.dir / "locked/file", "held");
    testing_support::Unremovable lock(b.dir / "locked/file");
    if (!lock.works()) GTEST_SKIP() << "cannot make a file unremovable here: " << lock.why_not();

    std::vector<std::chrono::milliseconds> sleeps;
    bundle::ExtractOptions options;
    options.sleep = [&](std::chrono::milliseconds d) { sleeps.push_back(d); };
    CapturedLog log;
    auto dir = bundle::ensure_standalone_extracted(b.app, options);
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error(), fmt::format("Could not remove stale standalone dir {}; files are locked. Close any running "
                                       "Zanfer processes and try again.",
                                       b.shown_dir()));
    auto warnings = with_prefix(log, "Failed to remove stale standalone dir");
    ASSERT_EQ(warnings.size(), 5u);
    std::string cause = ::geteuid() == 0 ? "Operation not permitted (os error 1)" : "Permission denied (os error 13)";
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(warnings[i], fmt::format("Failed to remove stale standalone dir {} (attempt {}/5): {}", b.shown_dir(),
                                           i + 1, cause));
    using std::chrono::milliseconds;
    EXPECT_EQ(sleeps, (std::vector{milliseconds(500), milliseconds(1000), milliseconds(1500), milliseconds(2000),
                                   milliseconds(2500)}));
}

TEST(StandaloneBundle, MissingPlacesAreReportedByName) {
    TempDir tmp;
    shell::PathService no_data = shell::paths_under(tmp.path, tmp.path / "resources");
    no_data.app_data_dir = base::fail("unknown path");
    shell::PathService no_resources = shell::paths_under(tmp.path, tmp.path / "resources");
    no_resources.resource_dir = base::fail("unknown path");
    struct Case {
        shell::PathService paths;
        std::string error;
    } cases[] = {
        {no_data, "Failed to get app data dir: unknown path"},
        {no_resources, "Failed to get resource dir: unknown path"},
        {shell::paths_under(tmp.path, tmp.path / "resources"),
         fmt::format("standalone.tar.gz not found at: {}. Is the archive bundled?",
                     (tmp.path / "resources/standalone.tar.gz").string())},
    };
    for (const auto& c : cases) {
        auto app = shell::make_app(manifest::builtin_settings(), c.paths);
        EXPECT_EQ(bundle::ensure_standalone_extracted(app).error(), c.error);
    }
}

TEST(StandaloneBundle, AFailedUnpackLeavesNothingToFillTheDiskAgain) {
    auto entries = testing_support::minimal_bundle();
    entries.push_back(testing_support::tar_file(".next/server/chunk.js", std::string(9 << 20, 'c')));
    entries.push_back(testing_support::tar_file("server.js/x", "a file where a directory should be"));
    Bundle b(entries);
    for (int start = 0; start < 2; ++start) {
        auto dir = bundle::ensure_standalone_extracted(b.app);
        ASSERT_FALSE(dir);
        EXPECT_THAT(dir.error(), StartsWith("Failed to extract entry: ")) << start;
        EXPECT_TRUE(fs::is_empty(b.dir)) << start;
    }
}

TEST(StandaloneBundle, TheBoundsOfTheOptionsReachTheUnpack) {
    Bundle b(bundle_with_files(11));
    bundle::ExtractOptions options;
    options.bounds = {.max_bytes = 1 << 20, .max_entries = 10, .max_depth = 8};
    auto dir = bundle::ensure_standalone_extracted(b.app, options);
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error(), "Failed to extract entry: the archive has more than 10 entries");
    EXPECT_FALSE(fs::exists(b.marker));
}

TEST(StandaloneBundle, BrokenArchivesFailWithoutAMarker) {
    Bundle good;
    std::string packed = read_text(good.archive);
    struct Case {
        const char* what;
        std::string bytes;
        std::string error_start;
    } cases[] = {
        {"not gzip", "just some text, not an archive", "Failed to read entry: invalid gzip header"},
        {"truncated", packed.substr(0, packed.size() / 2), "Failed to read entry: "},
        {"empty file", "", "Failed to read entry: unexpected end of file"},
    };
    for (const auto& c : cases) {
        Bundle b;
        write_text(b.archive, c.bytes);
        auto dir = bundle::ensure_standalone_extracted(b.app);
        ASSERT_FALSE(dir) << c.what;
        EXPECT_THAT(dir.error(), StartsWith(c.error_start)) << c.what;
        EXPECT_FALSE(fs::exists(b.marker)) << c.what;
    }
}
