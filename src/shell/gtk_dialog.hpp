#pragma once
// Message dialogs on GTK, attached to no window. The toolkit side runs on the
// UI thread; the caller waits for the answer on a thread of the blocking
// pool (runtime.hpp), never on the UI thread or a worker.
#include "base/result.hpp"
#include "shell/shell.hpp"

#include <optional>
#include <string>
#include <vector>

namespace shell::dialog {

enum class Kind { info, error };

struct Message {
    std::string title;
    std::string text;
    Kind kind = Kind::info;
    // The buttons, left to right; empty: one button with the toolkit's own OK label.
    std::vector<std::string> buttons;
};

// The label of the OK button when the message names no buttons.
inline constexpr std::string_view ok_label = "OK";

// Shows the dialog and waits until it is answered: the chosen button's label,
// or nothing when it was closed otherwise (declined). Fails without a display
// and when called on the UI thread, which would wait on itself.
base::Result<std::optional<std::string>> show_message(const AppHandle& app, Message message);

} // namespace shell::dialog
