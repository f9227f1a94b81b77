(function () {
  var api = window.__ZANFER__;
  if (!api || api["@NAME@"]) return;
  Object.defineProperty(api, "@NAME@", { enumerable: true, value: Object.freeze({
    invoke: function (command, args) { return api.invoke("plugin:@NAME@|" + command, args); }
  }) });
})();
