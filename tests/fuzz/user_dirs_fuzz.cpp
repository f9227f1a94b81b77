// Fuzzes the reader of user-dirs.dirs text, up to the size the file is read
// to. Each folder's key is looked up with two homes. Besides not crashing:
// the lines whose value is absolute (the first quote not followed by
// "$HOME") give the same folder whatever the home; where the folder comes
// from a "$HOME" line instead, it lies in the home (or is it), the same
// path below it with either home. A folder is an absolute path, with no NUL
// in it (it could name no file), its value within the path bound.
#include "fuzz_support.hpp"
#include "shell/path_ops.hpp"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace path_ops = shell::path_ops;
namespace fs = std::filesystem;

namespace {

using fuzz::require;

const std::string home_one = "/home/u";
const std::string home_two = "/srv/other home/x";

// The text without the lines whose first quote opens a "$HOME" value.
std::string absolute_lines(std::string_view text) {
    std::string kept;
    while (!text.empty()) {
        const std::size_t newline = text.find('\n');
        const std::size_t end = newline == std::string_view::npos ? text.size() : newline + 1;
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end);
        const std::size_t quote = line.find('"');
        if (quote != std::string_view::npos && line.substr(quote + 1).starts_with("$HOME")) continue;
        kept += line;
    }
    return kept;
}

void require_folder(const std::optional<fs::path>& folder) {
    if (!folder) return;
    const std::string& text = folder->native();
    require(text.starts_with('/'));
    require(text.find('\0') == std::string::npos);
}

// Where `folder` lies below `home`: "" for the home itself, "/rest" below it.
std::optional<std::string> below(const std::string& folder, const std::string& home) {
    if (folder == home) return std::string();
    if (folder.starts_with(home + "/")) return folder.substr(home.size());
    return std::nullopt;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > path_ops::max_user_dirs_bytes) return 0; // a larger file is not read
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string absolute_text = absolute_lines(text);
    for (const char* key : {"XDG_DOCUMENTS_DIR", "XDG_DOWNLOAD_DIR", "XDG_PICTURES_DIR", "XDG_DESKTOP_DIR"}) {
        const auto one = path_ops::user_dirs_entry(text, key, home_one);
        const auto two = path_ops::user_dirs_entry(text, key, home_two);
        const auto absolute_one = path_ops::user_dirs_entry(absolute_text, key, home_one);
        const auto absolute_two = path_ops::user_dirs_entry(absolute_text, key, home_two);
        require_folder(one);
        require_folder(two);
        require_folder(absolute_one);
        require(absolute_one == absolute_two);
        if (absolute_one) require(absolute_one->native().size() <= path_ops::max_path_bytes);
        if (one == absolute_one && two == absolute_two) continue;

        // A "$HOME" line gave the folder.
        require(one.has_value() && two.has_value());
        const auto rest_one = below(one->native(), home_one);
        const auto rest_two = below(two->native(), home_two);
        require(rest_one.has_value() && rest_two.has_value());
        require(*rest_one == *rest_two);
        require(rest_one->size() <= path_ops::max_path_bytes + 1);
    }
    return 0;
}
