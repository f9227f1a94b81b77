#include "shell/page_api.hpp"

namespace shell {

namespace js {
const std::string_view bridge = R"JS((function () {
  var handlers = window.webkit && window.webkit.messageHandlers;
  if (!handlers || !handlers.zanfer_frame) return;
  var bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  var token = Array.prototype.map.call(bytes, function (b) { return (b + 256).toString(16).slice(1); }).join("");
  handlers.zanfer_frame.postMessage((window === window.top ? "1" : "0") + "\n" + token + "\n" + String(location.href));
  function give() {
    document.removeEventListener("__zanfer_ready", give);
    document.dispatchEvent(new CustomEvent("__zanfer_token", { detail: token }));
  }
  document.addEventListener("__zanfer_ready", give);
  document.dispatchEvent(new CustomEvent("__zanfer_token", { detail: token }));
})();
)JS";
const std::string_view core = R"JS((function () {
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
const std::string_view service = R"JS((function () {
  var api = window.__ZANFER__;
  if (!api || api["@NAME@"]) return;
  Object.defineProperty(api, "@NAME@", { enumerable: true, value: Object.freeze({
    invoke: function (command, args) { return api.invoke("plugin:@NAME@|" + command, args); }
  }) });
})();
)JS";
} // namespace js

namespace {
constexpr std::string_view name_mark = "@NAME@";
} // namespace

std::vector<PageApiScript> page_api_scripts(const AppSettings& settings) {
    std::vector<PageApiScript> scripts;
    if (!settings.global_page_api) return scripts;
    scripts.push_back({"core", std::string(js::core)});
    for (auto name : settings.page_api_services) {
        std::string source(js::service);
        for (auto pos = source.find(name_mark); pos != std::string::npos; pos = source.find(name_mark, pos)) {
            source.replace(pos, name_mark.size(), name);
            pos += name.size();
        }
        scripts.push_back({name, std::move(source)});
    }
    return scripts;
}

} // namespace shell
