(function () {
  var handlers = window.webkit && window.webkit.messageHandlers;
  if (!handlers || !handlers.zanfer_frame) return;
  var channel = handlers.zanfer_frame;
  var bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  var token = Array.prototype.map.call(bytes, function (b) { return (b + 256).toString(16).slice(1); }).join("");
  function register() {
    channel.postMessage((window === window.top ? "1" : "0") + "\n" + token + "\n" + String(location.href));
  }
  register();
  // The shell keeps the token while the document lives: it goes with the
  // document and comes back with it from the back-forward cache. Events a
  // script made up (isTrusted false) say nothing about the document.
  window.addEventListener("pagehide", function (event) { if (event.isTrusted) channel.postMessage("x\n" + token); });
  window.addEventListener("pageshow", function (event) { if (event.isTrusted && event.persisted) register(); });
  function give() {
    document.removeEventListener("__zanfer_ready", give);
    document.dispatchEvent(new CustomEvent("__zanfer_token", { detail: token }));
  }
  document.addEventListener("__zanfer_ready", give);
  document.dispatchEvent(new CustomEvent("__zanfer_token", { detail: token }));
})();
