// Message and file dialogs on GTK: made, shown and answered on the UI thread.
#include "shell/gtk_dialog.hpp"

#include "base/unicode.hpp"
#include "shell/gtk_backend.hpp"

#include <cctype>
#include <future>
#include <memory>
#include <utility>

namespace shell::dialog {
namespace {

// What a dialog's answer goes to. The signal's data: it goes with the dialog,
// and a dialog that ends without an answer (its window destroyed it) answers
// nothing.
template <class Answer>
struct Pending {
    std::function<void(Answer)> answered;
    std::vector<std::string> buttons; // message dialogs: the labels by response id

    void answer(Answer a) {
        if (auto f = std::exchange(answered, nullptr)) f(std::move(a));
    }
    ~Pending() { answer(Answer()); }
};

template <class Answer>
void connect_response(GtkWidget* dialog, std::unique_ptr<Pending<Answer>> pending, GCallback on_response) {
    g_signal_connect_data(
        dialog, "response", on_response, pending.release(),
        [](gpointer data, GClosure*) { delete static_cast<Pending<Answer>*>(data); }, GConnectFlags(0));
}

// GTK takes text as UTF-8 only.
std::string valid_text(const std::string& s) { return ::text::is_utf8(s) ? s : ::text::from_utf8_lossy(s); }

// A button label shown as written: "_" would otherwise mark a mnemonic.
std::string literal_label(const std::string& label) {
    std::string out;
    for (char c : valid_text(label)) {
        out += c;
        if (c == '_') out += '_';
    }
    return out;
}

// The window to attach to: none for an empty label.
base::Result<GtkWindow*> parent_window(const AppHandle& app, std::string_view label) {
    Backend* b = app.core->backend;
    if (!b || b->exiting) return base::fail("no display to show the dialog on");
    if (label.empty()) return nullptr;
    std::lock_guard lock(b->windows_mutex);
    auto it = b->windows.find(std::string(label));
    if (it == b->windows.end()) return base::fail("the window of the dialog is gone");
    return GTK_WINDOW(it->second->window);
}

void show(GtkWidget* dialog, GtkWindow* parent, const std::string& title) {
    gtk_window_set_title(GTK_WINDOW(dialog), valid_text(title).c_str());
    // Assistive technology names the dialog by its title, not by its kind ("Information").
    atk_object_set_name(gtk_widget_get_accessible(dialog), valid_text(title).c_str());
    if (parent) {
        gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
        gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
        gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
        gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER_ON_PARENT);
    } else {
        gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    }
    gtk_widget_show_all(dialog);
    gtk_window_present(GTK_WINDOW(dialog));
}

// ---- messages ------------------------------------------------------------------------

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
    auto* pending = static_cast<Pending<MessageAnswer>*>(data);
    MessageAnswer chosen;
    if (pending->buttons.empty() && response == GTK_RESPONSE_OK) chosen = std::string(ok_label);
    else if (response >= 0 && static_cast<std::size_t>(response) < pending->buttons.size())
        chosen = pending->buttons[static_cast<std::size_t>(response)];
    pending->answer(std::move(chosen));
    gtk_widget_destroy(GTK_WIDGET(dialog)); // frees `pending` through the data's destroy notifier
}

GtkMessageType message_type(Kind kind) {
    switch (kind) {
    case Kind::warning: return GTK_MESSAGE_WARNING;
    case Kind::error: return GTK_MESSAGE_ERROR;
    case Kind::info: break;
    }
    return GTK_MESSAGE_INFO;
}

// ---- files ---------------------------------------------------------------------------

void on_files_response(GtkDialog* dialog, gint response, gpointer data) {
    auto* pending = static_cast<Pending<FilesAnswer>*>(data);
    FilesAnswer chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
        chosen.emplace();
        GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        for (GSList* n = names; n; n = n->next) {
            chosen->emplace_back(static_cast<const char*>(n->data));
            g_free(n->data);
        }
        g_slist_free(names);
        if (chosen->empty()) chosen.reset(); // nothing local was chosen
    }
    pending->answer(std::move(chosen));
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

// "*.[pP][dD][fF]": the toolkit's patterns match letter case exactly.
std::string any_case_pattern(const std::string& extension) {
    if (extension == "*") return "*";
    std::string pattern = "*.";
    for (char c : extension) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalpha(u)) {
            pattern += '[';
            pattern += static_cast<char>(std::tolower(u));
            pattern += static_cast<char>(std::toupper(u));
            pattern += ']';
        } else {
            pattern += c;
        }
    }
    return pattern;
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
    for (const auto& f : filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, valid_text(f.name).c_str());
        for (const auto& extension : f.extensions)
            gtk_file_filter_add_pattern(filter, any_case_pattern(extension).c_str());
        gtk_file_chooser_add_filter(chooser, filter); // takes the floating reference
    }
}

GtkFileChooserAction chooser_action(Pick pick) {
    switch (pick) {
    case Pick::folders: return GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    case Pick::save: return GTK_FILE_CHOOSER_ACTION_SAVE;
    case Pick::files: break;
    }
    return GTK_FILE_CHOOSER_ACTION_OPEN;
}

const char* accept_label(Pick pick) {
    switch (pick) {
    case Pick::folders: return "_Select";
    case Pick::save: return "_Save";
    case Pick::files: break;
    }
    return "_Open";
}

} // namespace

base::Result<void> present_message(const AppHandle& app, std::string_view parent, Message m,
                                   std::function<void(MessageAnswer)> answered) {
    GtkWindow* window = TRY(parent_window(app, parent));
    auto pending = std::make_unique<Pending<MessageAnswer>>();
    pending->answered = std::move(answered);
    pending->buttons = m.buttons;
    GtkWidget* dialog =
        gtk_message_dialog_new(nullptr, GtkDialogFlags(0), message_type(m.kind),
                               m.buttons.empty() ? GTK_BUTTONS_OK : GTK_BUTTONS_NONE, "%s", valid_text(m.text).c_str());
    for (std::size_t i = 0; i < m.buttons.size(); ++i)
        gtk_dialog_add_button(GTK_DIALOG(dialog), literal_label(m.buttons[i]).c_str(), static_cast<gint>(i));
    connect_response(dialog, std::move(pending), G_CALLBACK(on_message_response));
    show(dialog, window, m.title);
    return {};
}

base::Result<void> present_files(const AppHandle& app, std::string_view parent, FileRequest r,
                                 std::function<void(FilesAnswer)> answered) {
    GtkWindow* window = TRY(parent_window(app, parent));
    auto pending = std::make_unique<Pending<FilesAnswer>>();
    pending->answered = std::move(answered);
    GtkWidget* dialog =
        gtk_file_chooser_dialog_new(nullptr, nullptr, chooser_action(r.pick), "_Cancel", GTK_RESPONSE_CANCEL,
                                    accept_label(r.pick), GTK_RESPONSE_ACCEPT, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    gtk_file_chooser_set_select_multiple(chooser, r.multiple && r.pick != Pick::save);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    add_filters(chooser, r.filters);
    if (!r.folder.empty()) gtk_file_chooser_set_current_folder(chooser, r.folder.c_str());
    if (r.pick == Pick::save && !r.file_name.empty())
        gtk_file_chooser_set_current_name(chooser, valid_text(r.file_name).c_str());
    connect_response(dialog, std::move(pending), G_CALLBACK(on_files_response));
    show(dialog, window, r.title);
    return {};
}

base::Result<MessageAnswer> show_message(const AppHandle& app, Message message) {
    Backend* b = app.core->backend;
    if (!b || b->exiting) return base::fail("no display to show the dialog on");
    if (gtk::on_ui_thread()) return base::fail("a dialog is not waited for on the UI thread");
    auto promise = std::make_shared<std::promise<MessageAnswer>>();
    std::future<MessageAnswer> answer = promise->get_future();
    gtk::post_to_ui([app, promise, message = std::move(message)]() mutable {
        auto shown = present_message(app, {}, std::move(message),
                                     [promise](MessageAnswer chosen) { promise->set_value(std::move(chosen)); });
        if (!shown) promise->set_value(MessageAnswer()); // the program is ending
    });
    try {
        return answer.get();
    } catch (const std::future_error&) { // the loop ended before the dialog was made
        return MessageAnswer();
    }
}

} // namespace shell::dialog
