// The web view service's page commands. Every window holds one web view,
// which goes by its window's label; its position is within that window.
#include "shell/gtk_backend.hpp"
#include "shell/service_commands.hpp"

namespace shell::services {
namespace {

base::Result<WindowEntry*> target(const Call& call) { return gtk::window_arg(call.invoke, "label"); }

// The view fills its window; until the window is first shown it has no
// place of its own yet, and the window's size stands for its size.
GtkAllocation allocation_of(const WindowEntry& e) {
    GtkAllocation a{};
    if (gtk_widget_get_mapped(GTK_WIDGET(e.view))) gtk_widget_get_allocation(GTK_WIDGET(e.view), &a);
    else gtk_window_get_size(GTK_WINDOW(e.window), &a.width, &a.height);
    return a;
}

Answer get_all_webviews(const Call& call) {
    Backend* b = call.invoke.app.core->backend;
    std::string out = "[";
    if (b) {
        std::lock_guard lock(b->windows_mutex);
        for (const auto& [label, entry] : b->windows) {
            if (out.size() > 1) out += ',';
            out += "{\"label\":" + json::quote(label) + ",\"windowLabel\":" + json::quote(label) + "}";
        }
    }
    return json_answer(out + "]");
}

Answer webview_position(const Call& call) {
    WindowEntry* e = TRY(target(call));
    const GtkAllocation a = allocation_of(*e);
    return json_answer(gtk::position_json(a.x, a.y, gtk::scale_of(GTK_WIDGET(e->view))));
}

Answer webview_size(const Call& call) {
    WindowEntry* e = TRY(target(call));
    const GtkAllocation a = allocation_of(*e);
    return json_answer(gtk::size_json(a.width, a.height, gtk::scale_of(GTK_WIDGET(e->view))));
}

// Opens WebKit's inspector, or closes it when it is open.
Answer internal_toggle_devtools(const Call& call) {
    WindowEntry* e = TRY(target(call));
    if (!e->backend->developer_tools) return base::fail("the developer tools are not part of this build");
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(e->view);
    if (webkit_web_inspector_get_web_view(inspector)) webkit_web_inspector_close(inspector);
    else webkit_web_inspector_show(inspector);
    return null_answer();
}

constexpr Binding bindings[] = {
    {"plugin:webview|get_all_webviews", RunOn::ui_thread, get_all_webviews},
    {"plugin:webview|internal_toggle_devtools", RunOn::ui_thread, internal_toggle_devtools},
    {"plugin:webview|webview_position", RunOn::ui_thread, webview_position},
    {"plugin:webview|webview_size", RunOn::ui_thread, webview_size},
};

} // namespace

std::span<const Binding> webview_bindings() { return bindings; }

} // namespace shell::services
