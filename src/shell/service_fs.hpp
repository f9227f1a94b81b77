#pragma once
// The file service's reading of a path argument and of a whole file, for
// the services that take a file from the page's folders (the image service's
// from_path too).
#include "base/result.hpp"
#include "shell/fs_scope.hpp"
#include "shell/shell.hpp"

#include <cstddef>
#include <string>

namespace shell::services {

// The call's `path` with its optional `baseDir` ("appData", "appConfig",
// "appLocalData", "appCache" or "appLog"), resolved within the application's
// folders. Without a folder the path must be absolute.
base::Result<fs_scope::Resolved> arg_scoped_path(const Invoke& invoke);

// The folders a call may reach, as the application's path service gives them.
fs_scope::Bases scoped_bases(const AppHandle& app);

// The whole of the regular file, at most `limit` bytes; a FIFO, a device or
// a folder is refused unread.
base::Result<std::string> read_scoped_file(const fs_scope::Resolved& resolved, const fs_scope::Bases& bases,
                                           std::size_t limit);

} // namespace shell::services
