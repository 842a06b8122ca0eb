// The shell object the Page sees as window.__QUVERA__. The Host prepends
// window.__QUVERA_BOOT__ = { transport, platform, previewBase, version } and serves this
// file before any Page script runs. Every request is one JSON text message; the Host
// answers with messages of kind reply / event / fetch-*.
(function () {
  'use strict';
  var boot = window.__QUVERA_BOOT__ || {};
  if (window.__QUVERA__) return;

  var nextId = 1;
  var pending = new Map(); // id -> { resolve, reject }
  var fetches = new Map(); // id -> { head, controller, reject }
  var listeners = new Map(); // event name -> Set(callback)
  var outbox = [];
  var transport = null;

  function bridgeLost(reason) {
    var err = new Error(reason);
    pending.forEach(function (p) {
      p.reject(err.message);
    });
    pending.clear();
    fetches.forEach(function (f) {
      f.fail(new TypeError(reason));
    });
    fetches.clear();
  }

  var instance = null;
  function deliver(msg) {
    var k = msg.k;
    if (k === 'hello') {
      // Another run of the program answers (it relaunched, e.g. after an update): its Page may
      // differ from the one running here, so start over from it.
      if (instance !== null && msg.instance !== instance) location.reload();
      instance = msg.instance;
    } else if (k === 'reply') {
      var p = pending.get(msg.id);
      if (!p) return;
      pending.delete(msg.id);
      if (msg.ok) p.resolve(msg.value);
      else p.reject(msg.error);
    } else if (k === 'event') {
      var set = listeners.get(msg.event);
      if (!set) return;
      Array.from(set).forEach(function (cb) {
        try {
          cb(msg.payload);
        } catch (e) {
          setTimeout(function () {
            throw e;
          });
        }
      });
    } else if (k === 'fetch-head' || k === 'fetch-chunk' || k === 'fetch-end' || k === 'fetch-error') {
      var f = fetches.get(msg.id);
      if (f) f.on(msg);
    } else if (k === 'error') {
      console.warn('[quvera] bridge error:', msg.error);
    }
  }

  // --- transports -------------------------------------------------------------
  function webSocketTransport() {
    var token = '';
    var m = /(?:^|[#&])t=([0-9a-f]+)/.exec(location.hash);
    if (m) {
      token = m[1];
      try {
        sessionStorage.setItem('quvera.shellToken', token);
      } catch (e) {}
      var rest = location.hash.replace(/(^#|&)t=[0-9a-f]+/, '').replace(/^#?&/, '#');
      history.replaceState(null, '', location.pathname + location.search + (rest === '#' ? '' : rest));
    } else {
      try {
        token = sessionStorage.getItem('quvera.shellToken') || '';
      } catch (e) {}
    }
    var ws = null;
    var open = false;
    var retry = 250;
    function connect() {
      ws = new WebSocket('ws://' + location.host + '/__quvera/ws?t=' + encodeURIComponent(token));
      ws.onopen = function () {
        open = true;
        retry = 250;
        var queued = outbox;
        outbox = [];
        queued.forEach(function (text) {
          ws.send(text);
        });
      };
      ws.onmessage = function (e) {
        var msg;
        try {
          msg = JSON.parse(e.data);
        } catch (err) {
          return;
        }
        deliver(msg);
      };
      ws.onclose = function () {
        var wasOpen = open;
        open = false;
        bridgeLost('与 Quvera 主程序的连接已断开');
        if (wasOpen || retry < 4000) {
          setTimeout(connect, retry);
          retry = Math.min(retry * 2, 4000);
        }
      };
    }
    connect();
    return {
      send: function (text) {
        if (open) ws.send(text);
        else outbox.push(text);
      },
    };
  }

  // Inside the desktop window. Each message is posted as [token, id, text]: a request
  // with an id gets its reply back through the handler's promise; events and fetch
  // streams arrive through _recv. The token tells the Host the message comes from our
  // own Page, not from a page framed inside it.
  function webkitTransport() {
    var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quvera;
    var token = String(boot.token || '');
    return {
      send: function (text, replyId) {
        if (!handler) throw new Error('shell message handler missing');
        var answer = handler.postMessage([token, replyId || 0, text]);
        if (!replyId || !answer || typeof answer.then !== 'function') return;
        answer.then(
          function (reply) {
            if (typeof reply !== 'string') return;
            var msg;
            try {
              msg = JSON.parse(reply);
            } catch (e) {
              return;
            }
            deliver(msg);
          },
          function (err) {
            deliver({ k: 'reply', id: replyId, ok: false, error: String(err && err.message ? err.message : err) });
          },
        );
      },
    };
  }

  // Inside the WebView2 window. Requests go out as [token, id, text] web messages; everything
  // from the Host arrives as one web message per batch, a JSON array of messages, and the
  // Page answers each batch with id -1 so the Host sends the next one.
  function webview2Transport() {
    var wv = window.chrome && window.chrome.webview;
    var token = String(boot.token || '');
    function post(id, text, objects) {
      var message = JSON.stringify([token, id, text]);
      if (objects && objects.length && wv.postMessageWithAdditionalObjects) wv.postMessageWithAdditionalObjects(message, objects);
      else wv.postMessage(message);
    }
    if (wv) {
      wv.addEventListener('message', function (e) {
        var batch = null;
        try {
          batch = JSON.parse(e.data);
        } catch (err) {}
        if (Array.isArray(batch)) {
          batch.forEach(function (msg) {
            try {
              deliver(msg);
            } catch (err) {
              setTimeout(function () {
                throw err;
              });
            }
          });
        }
        post(-1, '');
      });
      // Files dragged in from the desktop: the Host reports them as the other shells do; only
      // the drop carries the files, whose native paths the Host reads.
      var dragging = false;
      function isFileDrag(e) {
        return e.dataTransfer && Array.prototype.indexOf.call(e.dataTransfer.types || [], 'Files') >= 0;
      }
      function report(type, e, files) {
        post(0, JSON.stringify({ k: 'file-drag', type: type, x: e.clientX, y: e.clientY }), files);
      }
      window.addEventListener(
        'dragover',
        function (e) {
          if (!isFileDrag(e)) return;
          e.preventDefault(); // a file dropped on the view must not replace the Page
          report(dragging ? 'over' : 'enter', e);
          dragging = true;
        },
        true,
      );
      window.addEventListener(
        'dragleave',
        function (e) {
          if (!dragging || e.relatedTarget) return;
          dragging = false;
          report('leave', e);
        },
        true,
      );
      window.addEventListener(
        'drop',
        function (e) {
          if (!isFileDrag(e)) return;
          e.preventDefault();
          dragging = false;
          report('drop', e, Array.prototype.slice.call(e.dataTransfer.files || []));
        },
        true,
      );
    }
    return {
      send: function (text, replyId) {
        if (!wv) throw new Error('shell message handler missing');
        post(replyId || 0, text);
      },
    };
  }

  var inWindow = boot.transport === 'webkit' || boot.transport === 'webview2';
  transport = boot.transport === 'webkit' ? webkitTransport() : boot.transport === 'webview2' ? webview2Transport() : webSocketTransport();

  function request(msg) {
    var id = nextId++;
    msg.id = id;
    return new Promise(function (resolve, reject) {
      pending.set(id, { resolve: resolve, reject: reject });
      try {
        transport.send(JSON.stringify(msg), id);
      } catch (e) {
        pending.delete(id);
        reject(String(e && e.message ? e.message : e));
      }
    });
  }

  function invoke(cmd, args) {
    return request({ k: 'invoke', cmd: cmd, args: args || {} });
  }

  function service(name, args) {
    return request({ k: 'service', name: name, args: args || {} });
  }

  function listen(event, cb) {
    var set = listeners.get(event);
    if (!set) {
      set = new Set();
      listeners.set(event, set);
    }
    set.add(cb);
    return function () {
      set.delete(cb);
      if (set.size === 0) listeners.delete(event);
    };
  }

  // --- http ---------------------------------------------------------------------
  function toBase64(bytes) {
    var out = '';
    for (var i = 0; i < bytes.length; i += 0x8000) {
      out += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(out);
  }

  function fromBase64(text) {
    var bin = atob(text);
    var bytes = new Uint8Array(bin.length);
    for (var i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
    return bytes;
  }

  async function httpFetch(input, init) {
    init = init || {};
    var req = new Request(input, init);
    var signal = init.signal || null;
    if (signal && signal.aborted) throw new DOMException('The operation was aborted.', 'AbortError');
    var method = req.method || 'GET';
    var body = null;
    if (method !== 'GET' && method !== 'HEAD') {
      var buf = new Uint8Array(await req.arrayBuffer());
      if (buf.length > 0 || init.body != null) body = toBase64(buf);
    }
    var headers = [];
    req.headers.forEach(function (v, k) {
      headers.push([k, v]);
    });
    var id = nextId++;
    return new Promise(function (resolve, reject) {
      var controller = null;
      var settled = false;
      var entry = {
        fail: function (err) {
          if (!settled) {
            settled = true;
            reject(err);
          } else if (controller) {
            try {
              controller.error(err);
            } catch (e) {}
          }
        },
        on: function (msg) {
          if (msg.k === 'fetch-head') {
            var nullBody = msg.status === 204 || msg.status === 205 || msg.status === 304 || method === 'HEAD';
            var stream = nullBody
              ? null
              : new ReadableStream({
                  start: function (c) {
                    controller = c;
                  },
                  cancel: function () {
                    abort();
                  },
                });
            var h = new Headers();
            (msg.headers || []).forEach(function (pair) {
              try {
                h.append(pair[0], pair[1]);
              } catch (e) {}
            });
            var status = msg.status >= 200 && msg.status <= 599 ? msg.status : 502;
            settled = true;
            resolve(new Response(stream, { status: status, statusText: msg.statusText || '', headers: h }));
          } else if (msg.k === 'fetch-chunk') {
            if (controller) controller.enqueue(fromBase64(msg.data));
          } else if (msg.k === 'fetch-end') {
            fetches.delete(id);
            if (controller) controller.close();
          } else if (msg.k === 'fetch-error') {
            fetches.delete(id);
            entry.fail(
              signal && signal.aborted
                ? new DOMException('The operation was aborted.', 'AbortError')
                : new TypeError('Failed to fetch: ' + msg.error),
            );
          }
        },
      };
      function abort() {
        if (!fetches.has(id)) return;
        transport.send(JSON.stringify({ k: 'fetch-abort', id: id }));
        fetches.delete(id);
        entry.fail(new DOMException('The operation was aborted.', 'AbortError'));
      }
      fetches.set(id, entry);
      if (signal) signal.addEventListener('abort', abort, { once: true });
      transport.send(JSON.stringify({ k: 'fetch', id: id, url: req.url, method: method, headers: headers, body: body }));
    });
  }

  // --- the shell object -----------------------------------------------------------
  var shell = {
    platform: boot.platform || 'linux',
    previewBase: boot.previewBase || '',
    invoke: invoke,
    listen: listen,
    dialog: {
      open: function (opts) {
        return service('dialog.open', opts || {});
      },
      save: function (opts) {
        return service('dialog.save', opts || {});
      },
    },
    http: { fetch: httpFetch },
    app: {
      version: function () {
        return service('app.version');
      },
    },
    // A browser tab belongs to the browser: there is no window of ours to move or close.
    window: inWindow
      ? {
          minimize: function () {
            return service('window.minimize');
          },
          toggleMaximize: function () {
            return service('window.toggleMaximize');
          },
          isMaximized: function () {
            return service('window.isMaximized');
          },
          close: function () {
            return service('window.close');
          },
          startDragging: function () {
            return service('window.startDragging');
          },
          onResized: function (cb) {
            return listen('window://resized', cb);
          },
        }
      : null,
    tray: {
      state: function () {
        return service('tray.state');
      },
      setRemote: function (text) {
        return service('tray.setRemote', { text: String(text) });
      },
      onNewTask: function (cb) {
        return listen('tray://new-task', cb);
      },
    },
    process: {
      exit: function (code) {
        return service('process.exit', { code: code || 0 });
      },
      relaunch: function () {
        return service('process.relaunch');
      },
    },
    updater: {
      check: function () {
        return service('updater.check');
      },
      download: function (onEvent) {
        var off = listen('updater://progress', function (p) {
          if (onEvent) onEvent(p);
        });
        return service('updater.download').finally(off);
      },
      install: function () {
        return service('updater.install');
      },
    },
    onFileDrop: function (cb) {
      return listen('window://file-drop', cb);
    },
    _recv: deliver,
    _lost: bridgeLost,
  };
  Object.defineProperty(window, '__QUVERA__', { value: Object.freeze(shell), writable: false, configurable: false });
})();
