(function () {
  "use strict";
  var d = window.__NUVRA_DESKTOP__;
  if (!d || d.updater) return;
  var invoke = window.__NUVRA_DESKTOP_IPC__.invoke;
  d.updater = Object.freeze({
    check: function (options) { return invoke("plugin:updater|check", options || {}); },
    download: function (rid) { return invoke("plugin:updater|download", { rid: rid }); },
    install: function (rid) { return invoke("plugin:updater|install", { rid: rid }); },
    downloadAndInstall: function (rid) { return invoke("plugin:updater|download_and_install", { rid: rid }); },
  });
  Object.freeze(d);
})();
