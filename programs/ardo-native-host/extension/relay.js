// The Ardo extension's content script (the extension's own world): asks
// whether this frame's origin may use the plug-ins, and relays between the
// page API (page_api.js, in the page's world) and the background. The
// document token it draws stays here: the page never sees it.
'use strict';

(() => {
  const api = globalThis.browser ?? globalThis.chrome;
  const randomToken = () => Array.from(crypto.getRandomValues(new Uint8Array(16)),
                                       (byte) => byte.toString(16).padStart(2, '0')).join('');
  const documentToken = randomToken();
  let allowed = false;

  // The page API trusts only messages that carry this key. It gets the key
  // from here alone: both scripts run at document_start, before any of the
  // page's, and hand it over in events dispatched synchronously then (in
  // either order of the two scripts; the page API's answer takes the offer
  // back). The key leaves this script only in messages to the page API, so a
  // page of another origin never learns it and cannot forge the word that it
  // may have the objects.
  const pageKey = randomToken();
  const offerKey = () => window.dispatchEvent(new CustomEvent('ardo-relay-key', {detail: pageKey}));
  window.addEventListener('ardo-page-api', offerKey, {once: true});
  offerKey();

  function toPage(message) {
    window.postMessage({ardo: 'to-page', key: pageKey, ...message},
                       window.location.origin === 'null' ? '*' : window.location.origin);
  }

  function hello() {
    api.runtime.sendMessage({type: 'ardo-hello', document: documentToken,
                             frameOrigin: self.origin}).then((reply) => {
      if (!reply || reply.result !== true) return;
      allowed = true;
      toPage({kind: 'ready'});
    }).catch(() => {});
  }
  // A page the browser prerenders is not before the user: it gets the
  // objects (and can open the password window) only once it is shown, when
  // the browser also gives its frame the number it keeps.
  if (document.prerendering) {
    document.addEventListener('prerenderingchange', hello, {once: true});
  } else {
    hello();
  }

  window.addEventListener('message', (event) => {
    const message = event.data;
    if (!allowed || event.source !== window || !message || message.ardo !== 'to-extension' ||
        typeof message.seq !== 'number') {
      return;
    }
    api.runtime.sendMessage({type: 'ardo-request', document: documentToken, frameOrigin: self.origin,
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

  // A document that is being left relays nothing more: what its own pagehide
  // or unload handlers ask for would outlive it in the host. This listener
  // runs before every one of the page's, being added at document_start. A
  // document restored from the back-forward cache says hello again.
  window.addEventListener('pagehide', () => {
    if (!allowed) return;
    allowed = false;
    api.runtime.sendMessage({type: 'ardo-gone', document: documentToken,
                             frameOrigin: self.origin}).catch(() => {});
  });
  window.addEventListener('pageshow', (event) => {
    if (event.persisted && !allowed) hello();
  });
})();
