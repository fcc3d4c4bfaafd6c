// The shell's side of the page: window.__TALMIRA__ over the web channel, and the native
// alert, confirm, link opener and Notification. Runs before any script of the page, inside
// a function that also holds Qt's QWebChannel client.
'use strict';

if (!window.__TALMIRA__) {
  const pending = new Map(); // request id -> { resolve, reject }
  const queued = []; // calls made before the channel is up: [id, cmd, argsJson]
  const listeners = new Map(); // event name -> Map(listener id -> handler)
  let nextRequest = 1;
  let nextListener = 1;
  let native = null;

  const onReply = (id, ok, json) => {
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    let value;
    try {
      value = json === '' ? null : JSON.parse(json);
    } catch (e) {
      call.reject(String(e));
      return;
    }
    if (ok) call.resolve(value);
    // A command's refusal: its text as the error's message, and the word of its reason.
    else if (value && typeof value.message === 'string')
      call.reject(Object.assign(new Error(value.message), { reason: value.reason }));
    else call.reject(typeof value === 'string' ? value : String(value));
  };

  const onEvent = (name, payloadJson) => {
    const handlers = listeners.get(name);
    if (!handlers) return;
    let payload = null;
    try {
      payload = payloadJson === '' ? null : JSON.parse(payloadJson);
    } catch (e) {
      return;
    }
    for (const handler of Array.from(handlers.values())) {
      try {
        handler(payload);
      } catch (e) {
        setTimeout(() => { throw e; });
      }
    }
  };

  const connect = (attempt) => {
    const transport = window.qt && window.qt.webChannelTransport;
    if (!transport) {
      // The transport normally exists at once; if it never comes, calls fail instead of
      // hanging for ever.
      if (attempt < 500) setTimeout(() => connect(attempt + 1), 10);
      else for (const [id] of queued.splice(0)) onReply(id, false, JSON.stringify('Нет связи с программой'));
      return;
    }
    new QWebChannel(transport, (channel) => {
      const object = channel.objects.talmira;
      object.reply.connect(onReply);
      object.pageEvent.connect(onEvent);
      native = object;
      for (const [id, cmd, args] of queued.splice(0)) native.call(id, cmd, args);
    });
  };

  const invoke = (cmd, args) =>
    new Promise((resolve, reject) => {
      let json;
      try {
        json = JSON.stringify(args === undefined ? {} : args);
      } catch (e) {
        reject(String(e));
        return;
      }
      const id = nextRequest++;
      pending.set(id, { resolve, reject });
      if (native) native.call(id, String(cmd), json);
      else queued.push([id, String(cmd), json]);
    });

  const listen = (event, handler) => {
    if (typeof handler !== 'function') return Promise.reject('listen: the handler is not a function');
    const id = nextListener++;
    const name = String(event);
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(id, handler);
    return Promise.resolve(id);
  };

  const unlisten = (event, id) => {
    const handlers = listeners.get(String(event));
    if (handlers) handlers.delete(id);
    return Promise.resolve();
  };

  const emit = (event, payload) =>
    invoke('plugin:events|emit', { event: String(event), payload: payload === undefined ? null : payload }).then(
      () => undefined,
    );

  Object.defineProperty(window, '__TALMIRA__', {
    value: Object.freeze({ invoke, listen, unlisten, emit }),
    enumerable: false,
    configurable: false,
    writable: false,
  });

  // alert shows a native box and returns at once; confirm answers with a promise.
  window.alert = (message) => {
    invoke('plugin:dialog|message', { message: message === undefined ? '' : String(message) }).catch(() => {});
  };
  window.confirm = (message) =>
    invoke('plugin:dialog|confirm', { message: message === undefined ? '' : String(message) }).then(
      (answer) => answer === true,
    );

  // Links meant for a new window (target _blank, or Ctrl/Shift held) open in the system's
  // handler. Registered on window, so the page's own handlers run first and may take the click.
  const openable = ['http:', 'https:', 'mailto:', 'tel:'];
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const start = event.target;
    const link = start && typeof start.closest === 'function' ? start.closest('a') : null;
    if (!link || !link.getAttribute('href')) return;
    if (!(link.target === '_blank' || event.ctrlKey || event.shiftKey)) return;
    let url;
    try {
      url = new URL(link.href, document.baseURI);
    } catch (e) {
      return;
    }
    if (!openable.includes(url.protocol)) return;
    event.preventDefault();
    invoke('plugin:opener|open_url', { url: url.href }).catch(() => {});
  });

  // Notifications go to the desktop through the native side; permission is always granted.
  class Notification extends EventTarget {
    constructor(title, options) {
      super();
      const opts = options || {};
      this.title = String(title);
      this.body = opts.body === undefined || opts.body === null ? '' : String(opts.body);
      this.tag = opts.tag === undefined ? '' : String(opts.tag);
      this.data = opts.data === undefined ? null : opts.data;
      this.onclick = null;
      this.onshow = null;
      this.onerror = null;
      this.onclose = null;
      invoke('plugin:notification|notify', { title: this.title, body: this.body }).then(
        () => this.dispatchEvent(new Event('show')),
        () => this.dispatchEvent(new Event('error')),
      );
    }

    dispatchEvent(event) {
      const handler = this['on' + event.type];
      if (typeof handler === 'function') handler.call(this, event);
      return super.dispatchEvent(event);
    }

    close() {}

    static get permission() {
      return 'granted';
    }

    static requestPermission(callback) {
      const answer = Promise.resolve('granted');
      if (typeof callback === 'function') answer.then(callback);
      return answer;
    }
  }
  Object.defineProperty(window, 'Notification', { value: Notification, writable: true, configurable: true });

  connect(0);
}
