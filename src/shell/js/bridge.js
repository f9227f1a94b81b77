(function () {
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
