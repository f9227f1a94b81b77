#pragma once
// Dialogs on GTK: message dialogs and file dialogs. The toolkit side runs on
// the UI thread. A dialog is either presented there and answers through a
// callback, which never holds the UI thread up, or shown from a thread of the
// blocking pool (runtime.hpp) that waits for its answer.
#include "base/result.hpp"
#include "shell/shell.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell::dialog {

enum class Kind { info, warning, error };

struct Message {
    std::string title;
    std::string text;
    Kind kind = Kind::info;
    // The buttons, left to right; empty: one button with the toolkit's own OK label.
    std::vector<std::string> buttons;
};

// The label of the OK button when the message names no buttons.
inline constexpr std::string_view ok_label = "OK";

// The chosen button's label, or nothing when the dialog was closed otherwise
// (declined, or gone with its window).
using MessageAnswer = std::optional<std::string>;

// What a file dialog picks.
enum class Pick { files, folders, save };

// Files whose name ends in "." and one of the extensions (any letter case);
// the extension "*" takes every file.
struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;
};

struct FileRequest {
    std::string title;
    Pick pick = Pick::files;
    bool multiple = false; // files and folders only
    std::vector<FileFilter> filters;
    std::filesystem::path folder; // where it starts; empty: where the toolkit likes
    std::string file_name;        // save: the name it suggests
};

// The chosen paths (exactly one unless `multiple`), or nothing when the
// dialog was cancelled or went with its window.
using FilesAnswer = std::optional<std::vector<std::filesystem::path>>;

// On the UI thread: presents the dialog and returns at once. With a parent
// (a window's label) the dialog is attached to that window and modal to it,
// and goes when the window goes; without one it stands alone. `answered` runs
// exactly once, on the UI thread, when the dialog ends. Fails when there is
// no display, the program is ending, or no window has the label.
base::Result<void> present_message(const AppHandle& app, std::string_view parent, Message message,
                                   std::function<void(MessageAnswer)> answered);
base::Result<void> present_files(const AppHandle& app, std::string_view parent, FileRequest request,
                                 std::function<void(FilesAnswer)> answered);

// Shows a message dialog attached to no window and waits until it is
// answered. Fails without a display and when called on the UI thread, which
// would wait on itself.
base::Result<MessageAnswer> show_message(const AppHandle& app, Message message);

} // namespace shell::dialog
