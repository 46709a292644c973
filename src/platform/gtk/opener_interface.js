(function () {
  "use strict";
  var d = window.__NUVRA_DESKTOP__;
  if (!d || d.shell) return;
  var invoke = window.__NUVRA_DESKTOP_IPC__.invoke;
  function open(path, openWith) {
    // Literals: an assignment would run a setter the page put on Object.prototype.
    return invoke("plugin:shell|open", openWith === undefined ? { path: path } : { path: path, with: openWith });
  }
  d.shell = Object.freeze({ open: open });
  // Links that would open a new browsing context go to the system opener.
  var allowed = /^(https?:\/\/|mailto:|tel:)/i;
  document.addEventListener("click", function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.ctrlKey || e.shiftKey) return;
    var a = e.target && e.target.closest ? e.target.closest("a") : null;
    if (!a || !a.href || a.target !== "_blank" || !allowed.test(a.href)) return;
    e.preventDefault();
    open(a.href);
  }, false);
})();
