#include "manifest/context.hpp"

namespace manifest {
namespace {

// The page API's core: window.__ZANFER__.invoke(name, args) returns a Promise
// that resolves with the JSON answer or rejects with the error text. The call
// travels as a DOM event to the shell's own script world, which alone can
// reach the shell; the answer comes back the same way.
constexpr std::string_view core_script = R"JS((function () {
  if (window.__ZANFER__) return;
  var doc = document;
  var pending = Object.create(null);
  var seq = 0;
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
  doc.addEventListener("__zanfer_reply", function (event) {
    var reply;
    try { reply = JSON.parse(event.detail); } catch (_) { return; }
    var call = pending[reply.id];
    if (!call) return;
    delete pending[reply.id];
    if (reply.ok) call.resolve(reply.value); else call.reject(reply.error);
  });
  function invoke(name, args) {
    return new Promise(function (resolve, reject) {
      var id = ++seq;
      var message = { id: id, name: String(name) };
      if (args instanceof ArrayBuffer) message.bytes = toBase64(new Uint8Array(args));
      else if (ArrayBuffer.isView(args)) message.bytes = toBase64(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
      else message.args = args === undefined || args === null ? {} : args;
      var text;
      try { text = JSON.stringify(message); } catch (e) { reject(String(e)); return; }
      pending[id] = { resolve: resolve, reject: reject };
      doc.dispatchEvent(new CustomEvent("__zanfer_invoke", { detail: text }));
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
