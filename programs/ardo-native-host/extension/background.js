// The Ardo extension's background: relays the page API's requests to the
// native host and the host's page calls back to the page. What the host is
// told about a request's origin, tab and frame comes from the browser
// (sender), never from the page.
'use strict';

const api = globalThis.browser ?? globalThis.chrome;
const HOST_NAME = 'org.ardo.native_host';

// Fields of a page request that reach the host; everything else is dropped.
const REQUEST_FIELDS = ['op', 'plugin', 'arguments', 'method', 'args', 'property', 'value',
                        'element'];
const PAGE_OPS = new Set(['create', 'destroy', 'call', 'get', 'set']);

let port = null;
let nextId = 1;
const pending = new Map();  // id -> function(reply)

function connect() {
  if (port !== null) return port;
  port = api.runtime.connectNative(HOST_NAME);
  port.onMessage.addListener(onHostMessage);
  port.onDisconnect.addListener(() => {
    const reason = (api.runtime.lastError && api.runtime.lastError.message) ||
                   'the Ardo host went away';
    port = null;
    for (const answer of pending.values()) answer({ok: false, error: reason});
    pending.clear();
  });
  return port;
}

function ask(message) {
  return new Promise((resolve) => {
    const id = nextId++;
    pending.set(id, resolve);
    try {
      connect().postMessage({...message, id});
    } catch (error) {
      pending.delete(id);
      resolve({ok: false, error: String(error && error.message || error)});
    }
  });
}

function onHostMessage(message) {
  if (message && message.event === 'pagecall') {
    api.tabs.sendMessage(message.tab, {
      type: 'ardo-event', document: message.document, element: message.element,
      function: message.function,
    }, {frameId: message.frame}).catch(() => {});
    return;
  }
  if (!message) return;
  // The host answers every message once, in the order it got them; an answer
  // without an id (to a message it could not read: over its size limit, or
  // not JSON) belongs to the oldest message not yet answered.
  const id = message.id === null ? pending.keys().next().value : message.id;
  const answer = pending.get(id);
  if (answer === undefined) return;
  pending.delete(id);
  answer(message);
}

// The origin of the frame that sent a message, as the browser knows it. A
// browser that does not report it gives the frame's address, whose origin is
// not the frame's when the frame is sandboxed (its origin is opaque): then the
// address counts only when it agrees with the origin our content script read
// in its own world, which the page cannot change.
function senderOrigin(sender, frameOrigin) {
  if (typeof sender.origin === 'string') return sender.origin;
  try {
    const origin = new URL(sender.url).origin;
    return origin === frameOrigin ? origin : 'null';
  } catch (error) {
    return 'null';
  }
}

function whereFrom(sender, message) {
  return {tab: sender.tab.id, frame: sender.frameId, document: message.document,
          origin: senderOrigin(sender, message.frameOrigin)};
}

api.runtime.onMessage.addListener((message, sender, sendResponse) => {
  if (!sender.tab || typeof sender.frameId !== 'number' || !message ||
      typeof message.document !== 'string') {
    return false;
  }
  const where = whereFrom(sender, message);
  let work;
  if (message.type === 'ardo-hello') {
    work = ask({op: 'allowed', origin: where.origin}).then((reply) => {
      if (!reply.ok || reply.result !== true) return {ok: true, result: false};
      return ask({op: 'documentShown', ...where}).then(
          (shown) => ({ok: shown.ok, result: shown.ok, error: shown.error}));
    });
  } else if (message.type === 'ardo-gone') {
    work = port === null ? Promise.resolve({ok: true}) : ask({op: 'documentGone', ...where});
  } else if (message.type === 'ardo-request' && message.request &&
             PAGE_OPS.has(message.request.op)) {
    const request = {};
    for (const field of REQUEST_FIELDS) {
      if (field in message.request) request[field] = message.request[field];
    }
    work = ask({...request, ...where});
  } else {
    return false;
  }
  work.then(sendResponse);
  return true;
});

api.tabs.onRemoved.addListener((tab) => {
  if (port !== null) ask({op: 'tabClosed', tab});
});
