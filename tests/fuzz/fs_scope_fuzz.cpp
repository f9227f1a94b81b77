// Fuzzes the file service's path resolution. The first byte picks the
// folder, the rest is the path. Besides not crashing, an accepted path:
// lies in one of the application's folders, never names one of the shell's
// own files beneath any folder that holds it (checked here against a list
// of their own, byte by byte), came with no ".." in it, and resolves to
// itself again; and so does each folder on its way beneath its base folder,
// which the file service opens or makes as it is (a write's folder, mkdir's
// levels).
#include "fuzz_support.hpp"
#include "shell/fs_scope.hpp"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace scope = shell::fs_scope;

namespace {

using fuzz::require;

const std::string data = "/home/u/.local/share/com.zanfer.hmis";
const std::string config = "/home/u/.config/com.zanfer.hmis";
const std::string cache = "/home/u/.cache/com.zanfer.hmis";
const std::string logs = data + "/logs";
const std::array<std::string, 4> folders{data, config, cache, logs};

std::vector<std::string_view> names_of(std::string_view path) {
    std::vector<std::string_view> names;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        names.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

// The name as a case-insensitive file system could take it, for the names
// that matter here: ASCII letters in lower case, the code points it ignores
// dropped, and the characters that fold to ASCII letters replaced.
std::string folded(std::string_view name) {
    std::string s(name);
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const char* ignored :
         {"\xE2\x80\x8C", "\xE2\x80\x8D", "\xE2\x80\x8E", "\xE2\x80\x8F", "\xE2\x80\xAA", "\xE2\x80\xAB",
          "\xE2\x80\xAC", "\xE2\x80\xAD", "\xE2\x80\xAE", "\xE2\x81\xAA", "\xE2\x81\xAB", "\xE2\x81\xAC",
          "\xE2\x81\xAD", "\xE2\x81\xAE", "\xE2\x81\xAF", "\xEF\xBB\xBF"})
        replace_all(s, ignored, "");
    const std::pair<const char*, const char*> folds[] = {
        {"\xE2\x84\xAA", "k"},   {"\xC5\xBF", "s"},      {"\xEF\xAC\x80", "ff"},
        {"\xEF\xAC\x81", "fi"},  {"\xEF\xAC\x82", "fl"}, {"\xEF\xAC\x83", "ffi"},
        {"\xEF\xAC\x84", "ffl"}, {"\xEF\xAC\x85", "st"}, {"\xEF\xAC\x86", "st"},
    };
    for (const auto& [from, to] : folds) replace_all(s, from, to);
    return s;
}

bool shell_keeps(std::string_view name) {
    const std::string f = folded(name);
    for (std::string file : {"config.json", "keystore.json", ".window-state.json"})
        if (f == file || f.starts_with(file + ".unreadable-") || f.starts_with("." + file + ".")) return true;
    for (const char* kept : {"standalone", "webview", "ebwebview", "logs", ".zanfer-desktop-version",
                             "sidecar-stdout.log", "sidecar-stderr.log"})
        if (f == kept) return true;
    return f.starts_with(".webview-data-purged-");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size == 0) return 0;
    const auto kind = static_cast<scope::BaseKind>(bytes[0] % 5);
    const std::string_view path(reinterpret_cast<const char*>(bytes) + 1, size - 1);
    const scope::Bases bases{data, config, data, cache, logs};
    const auto resolved = scope::resolve(kind, path, bases);
    if (!resolved) return 0;

    for (auto name : names_of(path)) require(name != "..");
    const std::string full = resolved->path().native();
    bool inside = false;
    for (const auto& folder : folders) {
        if (full == folder) inside = true;
        if (!full.starts_with(folder + "/")) continue;
        inside = true;
        const auto below = names_of(std::string_view(full).substr(folder.size() + 1));
        require(!shell_keeps(below.front()));
        for (auto name : below) require(!name.empty() && name != "." && name != "..");
    }
    require(inside);

    if (full.size() > scope::max_path_bytes) return 0; // a relative path may grow past the bound
    const auto again = scope::resolve(kind, full, bases);
    require(again.has_value());
    require(again->path() == resolved->path());

    const std::string& relative = resolved->relative;
    for (std::size_t end = relative.find('/'); end != std::string::npos; end = relative.find('/', end + 1)) {
        const auto folder = scope::resolve(resolved->base, relative.substr(0, end), bases);
        require(folder.has_value());
        require(folder->base == resolved->base);
        require(folder->path() == resolved->base_dir / relative.substr(0, end));
    }
    return 0;
}
