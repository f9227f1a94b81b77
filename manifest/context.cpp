#include "manifest/context.hpp"

namespace manifest {
namespace {

// The page API's core: window.__ZANFER__.invoke(name, args) returns a Promise
// that resolves with the JSON answer or rejects with the error text.
//
// Each document gets a token from the shell's own script world, which page
// scripts cannot reach; the shell knows which frame and address each token
// belongs to, so a call carries its frame's identity without trusting the
// page. The hand-over happens before any page script runs.
constexpr std::string_view core_script = R"JS((function () {
  if (window.__ZANFER__) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.zanfer;
  if (!channel) return;
  var post = channel.postMessage.bind(channel);
  var stringify = JSON.stringify;
  var doc = document;
  var token = null;
  function onToken(event) {
    if (typeof event.detail !== "string" || token !== null) return;
    token = event.detail;
    doc.removeEventListener("__zanfer_token", onToken);
  }
  doc.addEventListener("__zanfer_token", onToken);
  doc.dispatchEvent(new CustomEvent("__zanfer_ready"));
  var B64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  function toBase64(bytes) {
    var out = "";
    for (var i = 0; i < bytes.length; i += 3) {
      var n = (bytes[i] << 16) | ((bytes[i + 1] || 0) << 8) | (bytes[i + 2] || 0);
      out += B64[(n >> 18) & 63] + B64[(n >> 12) & 63] +
        (i + 1 < bytes.length ? B64[(n >> 6) & 63] : "=") +
        (i + 2 < bytes.length ? B64[n & 63] : "=");
    }
    return out;
  }
  function invoke(name, args) {
    var message = { name: String(name) };
    if (args instanceof ArrayBuffer) message.bytes = toBase64(new Uint8Array(args));
    else if (ArrayBuffer.isView(args)) message.bytes = toBase64(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
    else message.args = args === undefined || args === null ? {} : args;
    var text;
    try { text = stringify(message); } catch (e) { return Promise.reject(String(e)); }
    return post((token || "") + "\n" + text).then(null, function (error) {
      throw error && typeof error.message === "string" ? error.message : String(error);
    });
  }
  var api = {};
  Object.defineProperty(api, "invoke", { value: invoke, enumerable: true });
  Object.defineProperty(window, "__ZANFER__", { value: api, enumerable: false });
})();
)JS";

// One small namespace per service of the window shell, over the core invoke.
constexpr std::string_view service_script_template = R"JS((function () {
  var api = window.__ZANFER__;
  if (!api || api["@NAME@"]) return;
  Object.defineProperty(api, "@NAME@", { enumerable: true, value: Object.freeze({
    invoke: function (command, args) { return api.invoke("plugin:@NAME@|" + command, args); }
  }) });
})();
)JS";

constexpr std::string_view services[] = {
    "autostart", "deep-link", "dialog", "fs", "notification", "process", "shell", "updater", "window-state",
};

} // namespace

std::expected<Context, std::string> build_context(const AppSettings& settings, EmbeddedPages pages) {
    auto version = parse_semver(settings.version.value_or("0.0.0"));
    if (!version) return std::unexpected("invalid version text: " + std::string(*settings.version));
    Context ctx{
        .settings = settings,
        .package = {settings.product_name, *version, settings.authors, settings.description, settings.package_name},
        .pages = pages,
        .page_api_scripts = {},
        .catalogue = permission_catalogue(),
        .access = &access_record(),
    };
    if (settings.global_page_api) {
        ctx.page_api_scripts.push_back({"core", std::string(core_script)});
        for (auto name : services) {
            std::string source(service_script_template);
            for (auto pos = source.find("@NAME@"); pos != std::string::npos; pos = source.find("@NAME@", pos))
                source.replace(pos, 6, name);
            ctx.page_api_scripts.push_back({name, std::move(source)});
        }
    }
    return ctx;
}

} // namespace manifest
