// The Ardo extension's content script (the extension's own world): asks
// whether this frame's origin may use the plug-ins, and relays between the
// page API (page_api.js, in the page's world) and the background. The
// document token it draws stays here: the page never sees it.
'use strict';

(() => {
  const api = globalThis.browser ?? globalThis.chrome;
  const documentToken = Array.from(crypto.getRandomValues(new Uint8Array(16)),
                                   (byte) => byte.toString(16).padStart(2, '0')).join('');
  let allowed = false;

  function toPage(message) {
    window.postMessage({ardo: 'to-page', ...message}, window.location.origin === 'null' ? '*' :
                                                          window.location.origin);
  }

  api.runtime.sendMessage({type: 'ardo-hello', document: documentToken}).then((reply) => {
    if (!reply || reply.result !== true) return;
    allowed = true;
    toPage({kind: 'ready'});
  }).catch(() => {});

  window.addEventListener('message', (event) => {
    const message = event.data;
    if (!allowed || event.source !== window || !message || message.ardo !== 'to-extension' ||
        typeof message.seq !== 'number') {
      return;
    }
    api.runtime.sendMessage({type: 'ardo-request', document: documentToken,
                             request: message.request})
        .then((reply) => reply || {ok: false, error: 'no answer from the extension'})
        .catch((error) => ({ok: false, error: String(error && error.message || error)}))
        .then((reply) => toPage({kind: 'reply', seq: message.seq, ok: reply.ok === true,
                                 result: reply.result, error: reply.error}));
  });

  api.runtime.onMessage.addListener((message) => {
    if (message && message.type === 'ardo-event' && message.document === documentToken) {
      toPage({kind: 'event', element: message.element, function: message.function});
    }
  });

  window.addEventListener('pagehide', () => {
    if (allowed) api.runtime.sendMessage({type: 'ardo-gone', document: documentToken})
                     .catch(() => {});
  });
})();
