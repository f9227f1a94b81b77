(function () {
  if (window.__ZANFER__) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.zanfer;
  if (!channel) return;
  var post = channel.postMessage.bind(channel);
  var stringify = JSON.stringify;
  var parse = JSON.parse;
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
    // The answer comes as JSON text, read here so that it keeps its key order.
    return post((token || "") + "\n" + text).then(function (answer) { return parse(answer); }, function (error) {
      throw error && typeof error.message === "string" ? error.message : String(error);
    });
  }
  var api = {};
  Object.defineProperty(api, "invoke", { value: invoke, enumerable: true });
  Object.defineProperty(window, "__ZANFER__", { value: api, enumerable: false });
})();
