#pragma once
// One owner for references and allocations handed out by GLib, GObject,
// JavaScriptCore, libsoup and WebKit: a unique_ptr whose deleter is looked up
// by the pointee's type in the table below.
//
//   GObjectPtr<T>  a GObject reference (g_object_unref)
//   GPtr<T>        a GLib allocation (g_free)
//   GOwned<T>      one of the other kinds in the table (GBytes, GError, GVariant, ...)
//
// Take ownership only of "transfer full" results; hand it on with release()
// where a call takes it over. A GVariant that GLib hands out floating is
// taken with sink().
#include <glib-object.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <utility>

namespace shell {

struct GObjectUnref {
    void operator()(gpointer p) const { g_object_unref(p); }
};
struct GFree {
    void operator()(gpointer p) const { g_free(p); }
};

template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;
template <class T>
using GPtr = std::unique_ptr<T, GFree>;

// The release function of each kind that is neither a GObject nor g_free'd.
template <class T>
struct GRelease;
template <auto release>
struct GReleaseWith {
    void operator()(auto* p) const { release(p); }
};
template <>
struct GRelease<GBytes> : GReleaseWith<g_bytes_unref> {};
template <>
struct GRelease<GError> : GReleaseWith<g_error_free> {};
template <>
struct GRelease<GVariant> : GReleaseWith<g_variant_unref> {};
template <>
struct GRelease<SoupMessageHeaders> : GReleaseWith<soup_message_headers_unref> {};
template <>
struct GRelease<WebKitUserScript> : GReleaseWith<webkit_user_script_unref> {};
template <>
struct GRelease<WebKitScriptMessageReply> : GReleaseWith<webkit_script_message_reply_unref> {};

template <class T>
using GOwned = std::unique_ptr<T, GRelease<T>>;

// A GError's message, for the texts that say why a call failed.
inline std::string gerror_text(const GError* e) { return e ? e->message : "unknown error"; }

// A GError for a call to fill in through its out-parameter, owned once filled.
struct GErrorBox {
    GOwned<GError> owned;
    GError* raw = nullptr;
    GError** out() { return &raw; }
    GError* get() {
        if (raw) owned.reset(std::exchange(raw, nullptr));
        return owned.get();
    }
    std::string text() { return gerror_text(get()); }
};

// Owns a variant as GLib hands it out, floating or not.
inline GOwned<GVariant> sink(GVariant* v) { return GOwned<GVariant>(v ? g_variant_ref_sink(v) : nullptr); }

} // namespace shell
