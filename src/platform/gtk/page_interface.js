(function () {
  "use strict";
  if (window.top !== window || window.__NUVRA_DESKTOP_IPC__) return;
  var SECRET = "@SECRET@";
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.nuvra;
  if (!channel) return;
  // Bound now, so that page scripts replacing globals later cannot intercept calls.
  var post = channel.postMessage.bind(channel);
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var isView = ArrayBuffer.isView;
  var PromiseCtor = Promise;

  function bytesOf(v) {
    if (v instanceof ArrayBuffer) return Array.prototype.slice.call(new Uint8Array(v));
    if (isView(v)) return Array.prototype.slice.call(new Uint8Array(v.buffer, v.byteOffset, v.byteLength));
    return null;
  }

  function invoke(cmd, args) {
    var msg;
    try {
      if (typeof cmd !== "string") throw new TypeError("command name must be a string");
      var bytes = bytesOf(args);
      msg = bytes ? stringify({ s: SECRET, c: cmd, b: bytes })
                  : stringify({ s: SECRET, c: cmd, a: args === undefined ? {} : args });
    } catch (e) {
      return PromiseCtor.reject(String(e && e.message || e));
    }
    return post(msg).then(function (text) { return parse(text); }, function (e) {
      // A command's error text comes as a JSON string (so that it arrives
      // whole); the shell's own refusals come as plain text.
      var m = (e && typeof e.message === "string") ? e.message : e;
      if (typeof m === "string" && m.charAt(0) === "\"") {
        try { m = parse(m); } catch (_) {}
      }
      throw m;
    });
  }

  var nextId = 1;
  var callbacks = new Map();
  function deliver(event, payload, ids) {
    for (var i = 0; i < ids.length; i++) {
      var cb = callbacks.get(ids[i]);
      if (cb) {
        try { cb({ event: event, id: ids[i], payload: payload }); } catch (e) { console.error(e); }
      }
    }
  }

  var ipc = Object.freeze({ invoke: invoke, __deliver: deliver });
  Object.defineProperty(window, "__NUVRA_DESKTOP_IPC__", { value: ipc, enumerable: false, configurable: false, writable: false });

  function unlisten(event, id) {
    callbacks.delete(id);
    return invoke("plugin:event|unlisten", { event: event, eventId: id });
  }
  function listen(event, handler, options) {
    var id = nextId++;
    callbacks.set(id, handler);
    var target = (options && options.target) || { kind: "Any" };
    if (typeof target === "string") target = { kind: "AnyLabel", label: target };
    return invoke("plugin:event|listen", { event: event, target: target, handler: id }).then(function () {
      return function () { return unlisten(event, id); };
    }, function (e) { callbacks.delete(id); throw e; });
  }
  function emit(event, payload) {
    return invoke("plugin:event|emit", { event: event, payload: payload });
  }
  function emitTo(target, event, payload) {
    if (typeof target === "string") target = { kind: "AnyLabel", label: target };
    return invoke("plugin:event|emit_to", { target: target, event: event, payload: payload });
  }

  var desktop = {
    core: Object.freeze({ invoke: invoke }),
    event: Object.freeze({ listen: listen, unlisten: unlisten, emit: emit, emitTo: emitTo }),
  };
  Object.defineProperty(window, "__NUVRA_DESKTOP__", { value: desktop, enumerable: true, configurable: false, writable: false });
})();
