(function () {
  "use strict";
  if (window.top !== window || window.__NUVRA_DESKTOP_IPC__) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.nuvra;
  if (!channel) return;
  // This script runs before any script of the page, which may then replace
  // any global, prototype method or getter. Everything a call needs is taken
  // now, and the secret only ever meets the `+` of primitive strings: it is
  // never put in an object nor handed to a function the page could reach.
  var SECRET = "@SECRET@";
  var post = channel.postMessage.bind(channel);
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var toText = String;
  var getPrototypeOf = Object.getPrototypeOf;
  var isView = ArrayBuffer.isView;
  var uncurry = Function.prototype.bind.bind(Function.prototype.call);
  var getter = function (proto, name) { return uncurry(Object.getOwnPropertyDescriptor(proto, name).get); };
  var typedArrayProto = getPrototypeOf(Uint8Array.prototype);
  var bufferProto = ArrayBuffer.prototype;
  var bufferLength = getter(bufferProto, "byteLength");
  var viewBuffer = getter(typedArrayProto, "buffer");
  var viewOffset = getter(typedArrayProto, "byteOffset");
  var viewLength = getter(typedArrayProto, "byteLength");
  var dataBuffer = getter(DataView.prototype, "buffer");
  var dataOffset = getter(DataView.prototype, "byteOffset");
  var dataLength = getter(DataView.prototype, "byteLength");
  var joinBytes = uncurry(typedArrayProto.join);
  var Bytes = Uint8Array;
  var head = '{"s":"' + SECRET + '","c":';

  // Where this document is, told once before the page can touch anything:
  // the shell judges its calls by it. `location` and its `href` are
  // unforgeable: the page can neither replace nor redefine them.
  var place = window.location;
  var href = Object.getOwnPropertyDescriptor(place, "href") ||
    Object.getOwnPropertyDescriptor(getPrototypeOf(place), "href");
  post('{"s":"' + SECRET + '","u":' + stringify(uncurry(href.get)(place)) + "}").then(undefined, function () {});

  // The bytes of an ArrayBuffer or of any view on one, as "n,n,…"; null for
  // anything else. Read through the built-in getters taken above.
  function byteList(v) {
    var bytes;
    if (isView(v)) {
      try {
        bytes = new Bytes(viewBuffer(v), viewOffset(v), viewLength(v));
      } catch (e) {
        // Not a typed array: a DataView.
        bytes = new Bytes(dataBuffer(v), dataOffset(v), dataLength(v));
      }
    } else if (getPrototypeOf(v) === bufferProto) {
      bytes = new Bytes(v, 0, bufferLength(v));
    } else {
      return null;
    }
    return joinBytes(bytes, ",");
  }

  async function invoke(cmd, args) {
    var msg;
    try {
      if (typeof cmd !== "string") throw "command name must be a string";
      var list = typeof args === "object" && args !== null ? byteList(args) : null;
      if (list !== null) {
        msg = head + stringify(cmd) + ',"b":[' + list + "]}";
      } else {
        var a = args === undefined ? "{}" : stringify(args);
        msg = head + stringify(cmd) + (a === undefined ? "}" : ',"a":' + a + "}");
      }
    } catch (e) {
      throw toText(e && e.message || e);
    }
    var text;
    try {
      text = await post(msg);
    } catch (e) {
      // The shell rejects with the error text as a JSON string, so that it
      // arrives whole (a NUL would cut a plain message short).
      var m = (e && typeof e.message === "string") ? e.message : e;
      if (typeof m === "string" && m[0] === '"') {
        try { m = parse(m); } catch (_) {}
      }
      throw m;
    }
    return parse(text);
  }

  var nextId = 1;
  var callbacks = Object.create(null);
  function deliver(event, payload, ids) {
    for (var i = 0; i < ids.length; i++) {
      var cb = callbacks[ids[i]];
      if (cb) {
        try { cb({ event: event, id: ids[i], payload: payload }); } catch (e) { console.error(e); }
      }
    }
  }

  var freeze = Object.freeze;
  var defineProperty = Object.defineProperty;
  var ipc = freeze({ invoke: invoke, __deliver: deliver });
  defineProperty(window, "__NUVRA_DESKTOP_IPC__", { value: ipc, enumerable: false, configurable: false, writable: false });

  function unlisten(event, id) {
    delete callbacks[id];
    return invoke("plugin:event|unlisten", { event: event, eventId: id });
  }
  async function listen(event, handler, options) {
    var id = nextId++;
    callbacks[id] = handler;
    var target = (options && options.target) || { kind: "Any" };
    if (typeof target === "string") target = { kind: "AnyLabel", label: target };
    try {
      await invoke("plugin:event|listen", { event: event, target: target, handler: id });
    } catch (e) {
      delete callbacks[id];
      throw e;
    }
    return function () { return unlisten(event, id); };
  }
  function emit(event, payload) {
    return invoke("plugin:event|emit", { event: event, payload: payload });
  }
  function emitTo(target, event, payload) {
    if (typeof target === "string") target = { kind: "AnyLabel", label: target };
    return invoke("plugin:event|emit_to", { target: target, event: event, payload: payload });
  }

  var desktop = {
    core: freeze({ invoke: invoke }),
    event: freeze({ listen: listen, unlisten: unlisten, emit: emit, emitTo: emitTo }),
  };
  defineProperty(window, "__NUVRA_DESKTOP__", { value: desktop, enumerable: true, configurable: false, writable: false });
})();
