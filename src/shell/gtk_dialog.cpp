// Message dialogs on GTK: made, shown and answered on the UI thread.
#include "shell/gtk_dialog.hpp"

#include "base/unicode.hpp"
#include "shell/gtk_backend.hpp"

#include <future>
#include <memory>

namespace shell::dialog {
namespace {

using Answer = std::optional<std::string>;

struct Pending {
    std::vector<std::string> buttons;
    std::promise<Answer> answer;
};

void on_response(GtkDialog* dialog, gint response, gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    Answer chosen;
    if (pending->buttons.empty() && response == GTK_RESPONSE_OK) chosen = std::string(ok_label);
    else if (response >= 0 && static_cast<std::size_t>(response) < pending->buttons.size())
        chosen = pending->buttons[static_cast<std::size_t>(response)];
    pending->answer.set_value(std::move(chosen));
    gtk_widget_destroy(GTK_WIDGET(dialog)); // frees `pending` through the data's destroy notifier
}

// GTK takes text as UTF-8 only.
std::string valid_text(const std::string& s) { return ::text::is_utf8(s) ? s : ::text::from_utf8_lossy(s); }

void present(std::unique_ptr<Pending> pending, const Message& m) {
    const GtkMessageType type = m.kind == Kind::error ? GTK_MESSAGE_ERROR : GTK_MESSAGE_INFO;
    GtkWidget* dialog =
        gtk_message_dialog_new(nullptr, GtkDialogFlags(0), type, m.buttons.empty() ? GTK_BUTTONS_OK : GTK_BUTTONS_NONE,
                               "%s", valid_text(m.text).c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), valid_text(m.title).c_str());
    // Assistive technology names the dialog by its title, not by its kind ("Information").
    atk_object_set_name(gtk_widget_get_accessible(dialog), valid_text(m.title).c_str());
    for (std::size_t i = 0; i < m.buttons.size(); ++i)
        gtk_dialog_add_button(GTK_DIALOG(dialog), valid_text(m.buttons[i]).c_str(), static_cast<gint>(i));
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(on_response), pending.release(),
        [](gpointer data, GClosure*) { delete static_cast<Pending*>(data); }, GConnectFlags(0));
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_widget_show_all(dialog);
    gtk_window_present(GTK_WINDOW(dialog));
}

} // namespace

base::Result<std::optional<std::string>> show_message(const AppHandle& app, Message message) {
    Backend* b = app.core->backend;
    if (!b || b->exiting) return base::fail("no display to show the dialog on");
    if (gtk::on_ui_thread()) return base::fail("a dialog is not waited for on the UI thread");
    auto pending = std::make_unique<Pending>();
    pending->buttons = message.buttons;
    std::future<Answer> answer = pending->answer.get_future();
    gtk::post_to_ui([pending = std::move(pending), message = std::move(message)]() mutable {
        present(std::move(pending), message);
    });
    try {
        return answer.get();
    } catch (const std::future_error&) { // the dialog went without an answer
        return std::optional<std::string>();
    }
}

} // namespace shell::dialog
