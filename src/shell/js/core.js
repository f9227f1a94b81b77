(function () {
  if (window.__ZANFER__) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.zanfer;
  if (!channel) return;
  var post = channel.postMessage.bind(channel);
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var decode64 = window.atob.bind(window);
  var Bytes = Uint8Array;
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
  function fromBase64(text) {
    var raw = decode64(text);
    var out = new Bytes(raw.length);
    for (var i = 0; i < raw.length; i++) out[i] = raw.charCodeAt(i);
    return out;
  }
  // An answer is JSON text, or "b" and base64 for bytes: no JSON text begins with "b".
  function answerOf(text) {
    return text.charCodeAt(0) === 98 ? fromBase64(text.slice(1)) : parse(text);
  }
  function invoke(name, args) {
    var message = { name: String(name) };
    if (args instanceof ArrayBuffer) message.bytes = toBase64(new Uint8Array(args));
    else if (ArrayBuffer.isView(args)) message.bytes = toBase64(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
    else message.args = args === undefined || args === null ? {} : args;
    var text;
    try { text = stringify(message); } catch (e) { return Promise.reject(String(e)); }
    // The answer comes as text, read here so that it keeps its key order.
    return post((token || "") + "\n" + text).then(answerOf, function (error) {
      throw error && typeof error.message === "string" ? error.message : String(error);
    });
  }
  // Event handlers by event name. The shell counts this document's listeners
  // and hands it the events it listens for (__event).
  var eventHandlers = Object.create(null);
  function listen(event, handler) {
    if (typeof handler !== "function") return Promise.reject("the event handler is not a function");
    var name = String(event);
    var list = eventHandlers[name] || (eventHandlers[name] = []);
    var entry = { handler: handler };
    list.push(entry);
    var drop = function () {
      var at = list.indexOf(entry);
      if (at < 0) return false;
      list.splice(at, 1);
      return true;
    };
    return invoke("plugin:event|listen", { event: name }).then(function () {
      return function unlisten() {
        return drop() ? invoke("plugin:event|unlisten", { event: name }) : Promise.resolve(null);
      };
    }, function (error) { drop(); throw error; });
  }
  function onEvent(forToken, name, text) {
    var list = eventHandlers[name];
    if (forToken !== token || !list || !list.length) return;
    var payload = parse(text);
    list.slice().forEach(function (entry) {
      // One failing handler neither stops the others nor goes unreported.
      try { entry.handler(payload); } catch (e) { setTimeout(function () { throw e; }); }
    });
  }
  var api = {};
  Object.defineProperty(api, "invoke", { value: invoke, enumerable: true });
  Object.defineProperty(api, "listen", { value: listen, enumerable: true });
  Object.defineProperty(api, "__event", { value: onEvent });
  Object.defineProperty(window, "__ZANFER__", { value: api, enumerable: false });
})();
