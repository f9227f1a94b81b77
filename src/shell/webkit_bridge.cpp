// The page API on WebKitGTK: the content manager with the page-API scripts,
// the frame tokens, page calls and their replies, and the access decisions.
// page_api.hpp tells how a call travels.
#include "shell/gtk_backend.hpp"
#include "shell/service_commands.hpp"

namespace shell {
namespace {

using gtk::on_ui_thread;
using gtk::post_to_ui;

// A page call waiting for its answer. Its WebKit objects are released on the
// UI thread, wherever the last holder lets go.
struct PendingReply {
    GObjectPtr<JSCContext> context; // of the message, to build the answer in
    GOwned<WebKitScriptMessageReply> reply;
    std::atomic<bool> settled{false};
    ~PendingReply() {
        if (on_ui_thread()) return;
        post_to_ui([reply = std::move(reply), context = std::move(context)]() mutable {
            reply.reset();
            context.reset();
        });
    }
};

// A resolved call gets its answer as text, which the page API reads in the
// page's own world: a value built here would cross to the page with its
// object keys in another order (and a byte array as a plain object). A
// rejected call gets its error text.
void deliver_reply(PendingReply& pending, const Settlement& s) {
    if (s.kind == Settlement::Kind::error) {
        webkit_script_message_reply_return_error_message(pending.reply.get(), s.text.c_str());
        return;
    }
    const std::string bytes_text = s.kind == Settlement::Kind::bytes ? bytes_reply_text(s.bytes) : std::string();
    const std::string& text = s.kind == Settlement::Kind::bytes ? bytes_text : s.text;
    GOwned<GBytes> bytes{g_bytes_new(text.data(), text.size())};
    GObjectPtr<JSCValue> value{jsc_value_new_string_from_bytes(pending.context.get(), bytes.get())};
    webkit_script_message_reply_return_value(pending.reply.get(), value.get());
}

void send_reply(const std::shared_ptr<PendingReply>& pending, Settlement s) {
    if (pending->settled.exchange(true)) return;
    if (on_ui_thread()) return deliver_reply(*pending, s);
    post_to_ui([pending, s = std::move(s)] { deliver_reply(*pending, s); });
}

std::string value_text(JSCValue* value) {
    if (!jsc_value_is_string(value)) return {};
    GPtr<char> raw{jsc_value_to_string(value)};
    return raw ? raw.get() : "";
}

// The bridge script's word on its document: started (or back from the
// back-forward cache), or gone.
void on_frame_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* entry = static_cast<WindowEntry*>(data);
    std::string message = value_text(webkit_javascript_result_get_js_value(result));
    if (auto token = parse_frame_registration(message)) add_frame_token(entry->tokens, std::move(*token));
    else if (auto gone = parse_frame_departure(message)) drop_frame_token(entry->tokens, *gone);
}

// A service command goes to its binding; a key of the access table that
// has none is not supported by this build.
void call_service(Invoke invoke, std::string page_url, const FrameTokens& tokens, std::string token) {
    const services::Binding* binding = services::find_binding(invoke.name);
    if (!binding) return invoke.responder.reject("Service command " + invoke.name + " is not supported by this build");
    const bool top = is_top_document(tokens, token);
    services::run(*binding, services::Call{std::move(invoke), std::move(page_url), std::move(token), top});
}

gboolean on_page_call(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto* entry = static_cast<WindowEntry*>(data);
    Backend* b = entry->backend;
    auto pending = std::make_shared<PendingReply>();
    pending->reply.reset(webkit_script_message_reply_ref(reply));
    pending->context.reset(JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))));
    auto call = parse_page_call(value_text(value));
    if (!call) {
        send_reply(pending, Settlement{Settlement::Kind::error, call.error(), {}});
        return TRUE;
    }
    Invoke invoke{std::move(call->name), std::move(call->body), b->app, Window{b->app, entry->label}, {}};
    invoke.responder.settle = [pending](Settlement s) { send_reply(pending, std::move(s)); };

    auto page = call_page_url(entry->tokens, call->token, entry->committed_uri, entry->committed_origin);
    if (!page || !gtk::may_call(b, *entry, invoke.name)) {
        invoke.responder.reject("Command " + invoke.name + " not allowed by ACL");
        return TRUE;
    }
    if (invoke.name.starts_with("plugin:")) {
        call_service(std::move(invoke), std::move(*page), entry->tokens, std::move(call->token));
        return TRUE;
    }
    if (!b->invoke_handler || !b->invoke_handler(invoke))
        invoke.responder.reject("Command " + invoke.name + " not found");
    return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* e = static_cast<WindowEntry*>(data);
    if (event == WEBKIT_LOAD_COMMITTED) {
        const char* uri = webkit_web_view_get_uri(view);
        e->committed_uri = uri ? uri : "";
        e->committed_origin = url_origin(e->committed_uri);
        e->decisions.clear();
    }
}

// The documents of an ended web process said no goodbye: their tokens go now.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
    static_cast<WindowEntry*>(data)->tokens.live.clear();
}

} // namespace

GObjectPtr<WebKitUserContentManager> gtk::make_content_manager(Backend* b, WindowEntry* e) {
    GObjectPtr<WebKitUserContentManager> owned{webkit_user_content_manager_new()};
    WebKitUserContentManager* ucm = owned.get();
    if (b->page_api_scripts.empty()) return owned;
    for (const auto& s : b->page_api_scripts) {
        GOwned<WebKitUserScript> us{webkit_user_script_new(s.source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                                           nullptr)};
        webkit_user_content_manager_add_script(ucm, us.get());
    }
    std::string world(bridge_world);
    std::string bridge_source(js::bridge);
    GOwned<WebKitUserScript> bridge{
        webkit_user_script_new_for_world(bridge_source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(), nullptr, nullptr)};
    webkit_user_content_manager_add_script(ucm, bridge.get());
    webkit_user_content_manager_register_script_message_handler_in_world(ucm, "zanfer_frame", world.c_str());
    g_signal_connect(ucm, "script-message-received::zanfer_frame", G_CALLBACK(on_frame_message), e);
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "zanfer", nullptr);
    g_signal_connect(ucm, "script-message-with-reply-received::zanfer", G_CALLBACK(on_page_call), e);
    return owned;
}

bool gtk::may_call(Backend* b, WindowEntry& e, std::string_view command) {
    if (!b->access_check) return false;
    return remembered_check(e.decisions, b->context.access, b->access_check, command, e.committed_uri, e.label);
}

void gtk::follow_commits(WindowEntry* e) {
    g_signal_connect(e->view, "load-changed", G_CALLBACK(on_load_changed), e);
    g_signal_connect(e->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), e);
}

} // namespace shell
