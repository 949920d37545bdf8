// The Ardo page API, in the page's own world: window.ArdoPlugins once this
// frame's origin is allowed (the "ardoplugins" event says when).
//
//   const cert = await ArdoPlugins.create('ArdoCertificate');
//   const request = await cert.call('GetCSR');
//   const pwd = await ArdoPlugins.create('ArdoPassword');
//   await pwd.set('OnEditEnterKeyUp', 'onEnter');
//   await pwd.call('Prompt');          // the host's password window
//
// Every method, property, argument and result is the plug-in object's own;
// each call is a promise. A page function named by a callback property runs
// as on the synchronous objects, and the object also fires a "pagecall" event.
'use strict';

(() => {
  let nextSeq = 1;
  let nextElement = 1;
  const waiting = new Map();  // seq -> {resolve, reject}
  const objects = new Map();  // element -> ArdoObject

  // The relay's key (relay.js says how it comes): a message without it is
  // the page's own, not the extension's.
  let relayKey = null;
  function takeKey(event) {
    if (relayKey !== null || typeof event.detail !== 'string') return;
    relayKey = event.detail;
    window.removeEventListener('ardo-relay-key', takeKey);
    window.dispatchEvent(new Event('ardo-page-api'));
  }
  window.addEventListener('ardo-relay-key', takeKey);
  window.dispatchEvent(new Event('ardo-page-api'));

  function send(request) {
    return new Promise((resolve, reject) => {
      const seq = nextSeq++;
      waiting.set(seq, {resolve, reject});
      window.postMessage({ardo: 'to-extension', seq, request}, window.location.origin === 'null' ?
                                                                   '*' : window.location.origin);
    });
  }

  class ArdoObject extends EventTarget {
    #element;
    constructor(element) {
      super();
      this.#element = element;
    }
    call(method, ...args) {
      return send({op: 'call', element: this.#element, method, args});
    }
    get(property) {
      return send({op: 'get', element: this.#element, property});
    }
    set(property, value) {
      return send({op: 'set', element: this.#element, property, value}).then(() => undefined);
    }
    destroy() {
      objects.delete(this.#element);
      return send({op: 'destroy', element: this.#element}).then(() => undefined);
    }
  }

  const ArdoPlugins = Object.freeze({
    async create(plugin, attributes = {}) {
      const element = 'e' + nextElement++;
      const stringAttributes = {};
      for (const [name, value] of Object.entries(attributes)) {
        stringAttributes[name] = String(value);
      }
      await send({op: 'create', element, plugin, arguments: stringAttributes});
      const object = new ArdoObject(element);
      objects.set(element, object);
      return object;
    },
  });

  window.addEventListener('message', (event) => {
    const message = event.data;
    if (event.source !== window || !message || message.ardo !== 'to-page' || relayKey === null ||
        message.key !== relayKey) {
      return;
    }
    if (message.kind === 'ready') {
      if (window.ArdoPlugins === undefined) {
        Object.defineProperty(window, 'ArdoPlugins', {value: ArdoPlugins, enumerable: false});
        window.dispatchEvent(new Event('ardoplugins'));
      }
    } else if (message.kind === 'reply') {
      const call = waiting.get(message.seq);
      if (call === undefined) return;
      waiting.delete(message.seq);
      if (message.ok) {
        call.resolve(message.result === undefined ? null : message.result);
      } else {
        call.reject(new Error(message.error || 'the Ardo host refused the call'));
      }
    } else if (message.kind === 'event') {
      const object = objects.get(message.element);
      if (object === undefined || typeof message.function !== 'string') return;
      const pageFunction = window[message.function];
      if (typeof pageFunction === 'function') pageFunction();
      object.dispatchEvent(new CustomEvent('pagecall', {detail: {function: message.function}}));
    }
  });
})();
