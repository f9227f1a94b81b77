// Fuzzes the page's path functions. The input is split at 0xFF bytes (never
// in UTF-8) into parts; the first part is the path, the second the extension
// for basename, and the parts are joined and resolved. Besides not crashing:
// a path within the bound gets an answer and a longer one is refused with its
// length; every answer fits the bound; normalize's answer is normalized
// (again the same, no empty, "." or, when absolute, ".." segment, ".." only
// at the front of a relative one) and keeps the path absolute or relative;
// resolve answers an absolute normalized path without a trailing "/", and
// itself again; join of one part is that part normalized; dirname, basename
// and extname cut the same path consistently; UTF-8 in gives UTF-8 out.
#include "fuzz_support.hpp"
#include "shell/path_ops.hpp"

#include "base/unicode.hpp"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace path_ops = shell::path_ops;

namespace {

using fuzz::require;

using fuzz::split_at_ff;

std::vector<std::string_view> segments_of(std::string_view path) {
    std::vector<std::string_view> segments;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        segments.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return segments;
}

bool absolute(std::string_view path) { return path.starts_with('/'); }

std::string_view without_trailing_slashes(std::string_view path) {
    while (path.ends_with('/')) path.remove_suffix(1);
    return path;
}

// An answer is within the bound, or refused with its length; UTF-8 when the inputs were.
void check_answer(const base::Result<std::string>& answer, bool inputs_utf8) {
    if (!answer) {
        require(answer.error().ends_with(" bytes is longer than the 4096 allowed"));
        return;
    }
    require(answer->size() <= path_ops::max_path_bytes);
    if (inputs_utf8) require(::text::is_utf8(*answer));
}

void check_length_refused(const base::Result<std::string>& answer, std::size_t length) {
    require(!answer);
    require(answer.error() == "a path of " + std::to_string(length) + " bytes is longer than the 4096 allowed");
}

// "." and empty segments gone, ".." only at the front of a relative path.
void require_normalized(std::string_view path) {
    require(!path.empty());
    if (path == "." || path == "./" || path == "/") return;
    std::string_view body = path;
    if (absolute(body)) body.remove_prefix(1);
    if (body.ends_with('/')) body.remove_suffix(1);
    bool past_ups = absolute(path);
    for (auto segment : segments_of(body)) {
        require(!segment.empty() && segment != ".");
        if (segment == "..") require(!past_ups);
        else past_ups = true;
    }
}

void check_normalize(const std::string& path, bool utf8) {
    const auto normal = path_ops::normalize(path);
    if (path.size() > path_ops::max_path_bytes) return check_length_refused(normal, path.size());
    require(normal.has_value());
    check_answer(normal, utf8);
    require_normalized(*normal);
    require(absolute(*normal) == absolute(path));
    if (path.ends_with('/')) require(normal->ends_with('/'));
    if (normal->ends_with('/') && *normal != "/") require(path.ends_with('/'));
    require(path_ops::normalize(*normal).value() == *normal);
    require(path_ops::is_absolute(path).value() == absolute(path));
}

void check_join(const std::vector<std::string>& parts, bool utf8) {
    const auto joined = path_ops::join(parts);
    bool within = parts.size() <= path_ops::max_paths;
    for (const auto& part : parts) within = within && part.size() <= path_ops::max_path_bytes;
    if (!within) {
        require(!joined);
        return;
    }
    check_answer(joined, utf8);
    if (!joined) return;
    require_normalized(*joined);
    require(path_ops::normalize(*joined).value() == *joined);
    const std::string* first = nullptr;
    for (const auto& part : parts)
        if (!first && !part.empty()) first = &part;
    require(absolute(*joined) == (first && absolute(*first)));
    if (parts.size() == 1 && !parts[0].empty()) require(*joined == path_ops::normalize(parts[0]).value());
}

void check_resolve(const std::vector<std::string>& parts, const std::string& cwd, bool utf8) {
    const auto resolved = path_ops::resolve(parts, cwd);
    bool within = parts.size() <= path_ops::max_paths && cwd.size() <= path_ops::max_path_bytes;
    for (const auto& part : parts) within = within && part.size() <= path_ops::max_path_bytes;
    if (!within) {
        require(!resolved);
        return;
    }
    if (!absolute(cwd)) {
        require(resolved.error() == "the current directory is not an absolute path");
        return;
    }
    check_answer(resolved, utf8);
    if (!resolved) return;
    require(absolute(*resolved));
    require_normalized(*resolved);
    require(*resolved == "/" || !resolved->ends_with('/'));
    require(path_ops::resolve({*resolved}, "/elsewhere").value() == *resolved);
    require(path_ops::resolve({}, *resolved).value() == *resolved);
    // An absolute last part is the answer, whatever came before.
    if (!parts.empty() && absolute(parts.back())) {
        std::string normal = path_ops::normalize(parts.back()).value();
        if (normal != "/" && normal.ends_with('/')) normal.pop_back();
        require(*resolved == normal);
    }
}

void check_names(const std::string& path, const std::optional<std::string>& ext, bool utf8) {
    const auto dir = path_ops::dirname(path);
    const auto base = path_ops::basename(path);
    const auto extension = path_ops::extname(path);
    if (path.size() > path_ops::max_path_bytes) {
        check_length_refused(dir, path.size());
        check_length_refused(base, path.size());
        check_length_refused(extension, path.size());
        return;
    }
    check_answer(dir, utf8);
    check_answer(base, utf8);
    check_answer(extension, utf8);

    // The last segment: no "/", and where the path ends, trailing slashes left out.
    const std::string_view trimmed = without_trailing_slashes(path);
    require(base->find('/') == std::string::npos);
    require(trimmed.ends_with(*base));
    // The folder and the last segment make up the path again.
    if (trimmed.find('/', 1) == std::string_view::npos) {
        require(*dir == (absolute(path) ? "/" : "."));
        require(trimmed.substr(absolute(trimmed) ? 1 : 0) == *base);
    } else {
        require(trimmed == *dir + "/" + *base || (*dir == "//" && trimmed == *dir + *base));
    }
    // The extension: the end of the last segment from its last ".", never all of it.
    if (!extension->empty()) {
        require(extension->starts_with('.'));
        require(extension->find('.', 1) == std::string::npos);
        require(base->ends_with(*extension) && base->size() > extension->size());
    }
    if (!ext) return;
    const auto cut = path_ops::basename(path, *ext);
    if (ext->size() > path_ops::max_path_bytes) return check_length_refused(cut, ext->size());
    check_answer(cut, utf8 && ::text::is_utf8(*ext));
    // The segment with the extension cut off, the segment as it is, or (the
    // segment running out while it matches) the segment with the path's
    // trailing slashes.
    const bool cut_off = base->size() > cut->size() && base->starts_with(*cut) && base->ends_with(*ext) &&
                         cut->size() + ext->size() == base->size();
    const bool whole = *cut == *base;
    const bool with_slashes = ext->ends_with(*base) && std::string_view(path).ends_with(*cut) &&
                              cut->starts_with(*base) && without_trailing_slashes(*cut) == *base;
    require(cut_off || whole || with_slashes || (cut->empty() && *ext == path));
    if (!ext->empty() && base->size() > ext->size() && base->ends_with(*ext)) require(cut_off);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto parts = split_at_ff(input);
    bool utf8 = true;
    for (const auto& part : parts) utf8 = utf8 && ::text::is_utf8(part);

    const std::string& path = parts.front();
    check_normalize(path, utf8);
    check_names(path, parts.size() > 1 ? std::optional<std::string>(parts[1]) : std::nullopt, utf8);
    check_join(parts, utf8);
    // The first part as the working directory, and a plain one.
    std::vector<std::string> rest(parts.begin() + 1, parts.end());
    check_resolve(rest, path, utf8);
    check_resolve(parts, "/home/u", utf8);
    return 0;
}
