// The path service's page commands: POSIX path text work as Node's
// path.posix does it (path_ops.hpp), and where the user's and the
// application's folders are.
#include "base/unicode.hpp"
#include "shell/path_ops.hpp"
#include "shell/service_commands.hpp"

namespace shell::services {
namespace {

// Answers carry text: a path that is not UTF-8 is refused, never passed on
// altered (it would name another file).
Answer path_answer(base::Result<std::string> path) {
    if (!path) return base::fail(path.error());
    if (!::text::is_utf8(*path))
        return base::fail("the path " + json::debug_quote(::text::from_utf8_lossy(*path)) + " is not valid UTF-8");
    return json_answer(json::quote(*path));
}

base::Result<std::string> path_arg(const Call& call) { return arg_text(call.invoke, "path", path_ops::max_path_bytes); }

base::Result<std::vector<std::string>> paths_arg(const Call& call) {
    return arg_texts(call.invoke, "paths", path_ops::max_paths, path_ops::max_path_bytes);
}

Answer join_command(const Call& call) { return path_answer(path_ops::join(TRY(paths_arg(call)))); }

Answer normalize_command(const Call& call) { return path_answer(path_ops::normalize(TRY(path_arg(call)))); }

Answer resolve_command(const Call& call) { return path_answer(path_ops::resolve(TRY(paths_arg(call)), current_dir())); }

Answer dirname_command(const Call& call) { return path_answer(path_ops::dirname(TRY(path_arg(call)))); }

Answer basename_command(const Call& call) {
    const auto path = TRY(path_arg(call));
    const auto ext = TRY(arg_optional_text(call.invoke, "ext", path_ops::max_path_bytes));
    return path_answer(path_ops::basename(path, ext));
}

Answer extname_command(const Call& call) { return path_answer(path_ops::extname(TRY(path_arg(call)))); }

Answer is_absolute_command(const Call& call) {
    const bool absolute = TRY(path_ops::is_absolute(TRY(path_arg(call))));
    return json_answer(absolute ? "true" : "false");
}

// The folder by its name, with `path` under it when one is given.
Answer resolve_directory_command(const Call& call) {
    // The longest name is "app_local_data".
    const auto name = TRY(arg_text(call.invoke, "directory", 64));
    const auto under = TRY(arg_optional_text(call.invoke, "path", path_ops::max_path_bytes));
    const auto dir = path_ops::well_known_dir(name, call.invoke.app.paths());
    if (!dir) return base::fail(dir.error());
    if (!under) return path_answer(dir->native());
    return path_answer(path_ops::join({dir->native(), *under}));
}

constexpr Binding bindings[] = {
    {"plugin:path|basename", RunOn::ui_thread, basename_command},
    {"plugin:path|dirname", RunOn::ui_thread, dirname_command},
    {"plugin:path|extname", RunOn::ui_thread, extname_command},
    {"plugin:path|is_absolute", RunOn::ui_thread, is_absolute_command},
    {"plugin:path|join", RunOn::ui_thread, join_command},
    {"plugin:path|normalize", RunOn::ui_thread, normalize_command},
    {"plugin:path|resolve", RunOn::ui_thread, resolve_command},
    // Reads the user's folder list (user-dirs.dirs).
    {"plugin:path|resolve_directory", RunOn::task, resolve_directory_command},
};

} // namespace

std::span<const Binding> path_bindings() { return bindings; }

} // namespace shell::services
