#pragma once
// What the benchmarks that run the real window shell share: a loopback
// listener for the page they serve, and the window's web view.
#include "base/fd.hpp"
#include "lib/sidecar/probe.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <arpa/inet.h>
#include <cstdint>
#include <netinet/in.h>
#include <sys/socket.h>

namespace bench {

// A listening socket on 127.0.0.1 at a free port, which it gives.
inline base::Fd listen_loopback(uint16_t& port) {
    base::Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a = zanfer_hmis_lib::probe::loopback_address(0);
    ::bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(s.get(), 16);
    socklen_t len = sizeof a;
    ::getsockname(s.get(), reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return s;
}

// The first web view at or beneath `widget`.
inline WebKitWebView* find_web_view(GtkWidget* widget) {
    if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
    if (!GTK_IS_CONTAINER(widget)) return nullptr;
    WebKitWebView* view = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* l = children; l && !view; l = l->next) view = find_web_view(GTK_WIDGET(l->data));
    g_list_free(children);
    return view;
}

// The web view of the one window the shell made (in the window's content
// box, under its menu bar); null before it exists.
inline WebKitWebView* main_web_view() {
    WebKitWebView* view = nullptr;
    GList* tops = gtk_window_list_toplevels();
    for (GList* l = tops; l && !view; l = l->next) view = find_web_view(GTK_WIDGET(l->data));
    g_list_free(tops);
    return view;
}

} // namespace bench
