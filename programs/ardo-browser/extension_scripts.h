// The two scripts the web-process extension runs in each page's main frame.
#pragma once

namespace ardo::browser {

// Main world, run from window-object-cleared before any page script: binds
// each <embed>/<object> of an Ardo type the moment the parser (or a script)
// inserts it, so that an inline script right after the element can call it.
// The page's own script cannot reach `native`; the built-ins it uses are
// taken before the page could replace them.
inline constexpr char kBinderScript[] = R"JS(
(function (native, mimeTypes) {
  'use strict';
  const apply = Reflect.apply;
  const defineProperty = Object.defineProperty;
  const describe = Object.getOwnPropertyDescriptor;
  const getAttribute = Element.prototype.getAttribute;
  const getAttributeNames = Element.prototype.getAttributeNames;
  const querySelectorAll = Element.prototype.querySelectorAll;
  const isConnected = describe(Node.prototype, 'isConnected').get;
  const nodeType = describe(Node.prototype, 'nodeType').get;
  const localName = describe(Element.prototype, 'localName').get;
  const addedNodes = describe(MutationRecord.prototype, 'addedNodes').get;
  const removedNodes = describe(MutationRecord.prototype, 'removedNodes').get;
  const toLowerCase = String.prototype.toLowerCase;
  const trim = String.prototype.trim;
  const indexOf = String.prototype.indexOf;
  const slice = String.prototype.slice;
  const mapGet = Map.prototype.get;
  const mapSet = Map.prototype.set;
  const mapDelete = Map.prototype.delete;
  const mapForEach = Map.prototype.forEach;
  const observe = MutationObserver.prototype.observe;
  const nativeBind = native.bind, nativeUnbind = native.unbind;
  const nativeInvoke = native.invoke, nativeGet = native.get, nativeSet = native.set;
  const bound = new Map();  // element -> element id (0: no plug-in object)

  function ardoType(element) {
    const name = apply(localName, element, []);
    if (name !== 'embed' && name !== 'object') return null;
    let type = apply(getAttribute, element, ['type']);
    if (typeof type !== 'string') return null;
    const semicolon = apply(indexOf, type, [';']);
    if (semicolon >= 0) type = apply(slice, type, [0, semicolon]);
    type = apply(toLowerCase, apply(trim, type, []), []);
    for (let i = 0; i < mimeTypes.length; i++) {
      if (mimeTypes[i] === type) return type;
    }
    return null;
  }

  function method(id, index) {
    return function () {
      const args = [id, index];
      for (let k = 0; k < arguments.length; k++) args[k + 2] = arguments[k];
      return apply(nativeInvoke, undefined, args);
    };
  }

  function attach(element) {
    if (apply(mapGet, bound, [element]) !== undefined) return;
    const type = ardoType(element);
    if (type === null) return;
    const names = apply(getAttributeNames, element, []);
    const values = [];
    for (let i = 0; i < names.length; i++) values[i] = apply(getAttribute, element, [names[i]]);
    const description = nativeBind(element, type, names, values);
    if (description === null) {
      apply(mapSet, bound, [element, 0]);
      return;
    }
    const id = description.id;
    apply(mapSet, bound, [element, id]);
    const methods = description.methods;
    for (let i = 0; i < methods.length; i++) {
      defineProperty(element, methods[i],
                     {configurable: true, enumerable: true, writable: false, value: method(id, i)});
    }
    const properties = description.properties;
    for (let i = 0; i < properties.length; i++) {
      const index = i;
      defineProperty(element, properties[i], {
        configurable: true,
        enumerable: true,
        get: function () { return nativeGet(id, index); },
        set: function (value) { nativeSet(id, index, value); }
      });
    }
  }

  function scan(node) {
    if (apply(nodeType, node, []) !== 1) return;
    attach(node);
    const inner = apply(querySelectorAll, node, ['embed,object']);
    for (let i = 0; i < inner.length; i++) attach(inner[i]);
  }

  // An element taken out of the document loses its plug-in object; one put
  // back gets a new one.
  function sweep() {
    const gone = [];
    apply(mapForEach, bound, [function (id, element) {
      if (!apply(isConnected, element, [])) gone[gone.length] = element;
    }]);
    for (let i = 0; i < gone.length; i++) {
      const id = apply(mapGet, bound, [gone[i]]);
      apply(mapDelete, bound, [gone[i]]);
      if (id) nativeUnbind(id);
    }
  }

  const observer = new MutationObserver(function (records) {
    let removed = false;
    for (let r = 0; r < records.length; r++) {
      if (apply(removedNodes, records[r], []).length) removed = true;
      const added = apply(addedNodes, records[r], []);
      for (let i = 0; i < added.length; i++) scan(added[i]);
    }
    if (removed) sweep();
  });
  apply(observe, observer, [document, {childList: true, subtree: true}]);
})
)JS";

// A private world of the extension: follows each password element's
// rectangle (scrolling, zoom, layout, visibility) and its page focus, and
// reports them to the UI process, which places the native box over it.
inline constexpr char kTrackerScript[] = R"JS(
(function (native) {
  'use strict';
  const tracked = new Map();  // element id -> { element, last }
  let scheduled = false;

  function measure() {
    scheduled = false;
    const root = document.documentElement;
    const viewWidth = root ? root.clientWidth : innerWidth;
    const viewHeight = root ? root.clientHeight : innerHeight;
    for (const [id, entry] of tracked) {
      const element = entry.element;
      let visible = false, x = 0, y = 0, width = 0, height = 0;
      if (element.isConnected) {
        const rect = element.getBoundingClientRect();
        const style = getComputedStyle(element);
        x = Math.round(rect.left);
        y = Math.round(rect.top);
        width = Math.round(rect.width);
        height = Math.round(rect.height);
        visible = style.visibility === 'visible' && style.display !== 'none' && width > 0 &&
                  height > 0 && rect.right > 0 && rect.bottom > 0 && rect.left < viewWidth &&
                  rect.top < viewHeight;
      }
      const key = visible ? x + ',' + y + ',' + width + ',' + height : 'hidden';
      if (key !== entry.last) {
        entry.last = key;
        native.geometry(id, visible, x, y, width, height);
      }
    }
  }

  function schedule() {
    if (scheduled) return;
    scheduled = true;
    requestAnimationFrame(measure);
  }

  const resizeObserver = new ResizeObserver(schedule);
  addEventListener('scroll', schedule, {capture: true, passive: true});
  addEventListener('resize', schedule);
  addEventListener('load', schedule);
  addEventListener('pageshow', function () {
    for (const entry of tracked.values()) entry.last = '';
    schedule();
  });
  new MutationObserver(schedule).observe(document, {
    attributes: true, childList: true, subtree: true, characterData: true
  });
  // What no event announces (animations, late fonts): a slow look-over.
  setInterval(schedule, 250);

  const focusable = 'a[href],area[href],button,input,select,textarea,iframe,embed,object,' +
                    'summary,[tabindex],[contenteditable="true"]';

  return {
    track(element, id) {
      tracked.set(id, {element: element, last: ''});
      resizeObserver.observe(element);
      // Tab reaches the element, and so its box.
      if (!element.hasAttribute('tabindex')) element.tabIndex = 0;
      element.addEventListener('focus', function () {
        if (tracked.has(id)) native.focus(id);
      });
      schedule();
    },
    untrack(id) {
      const entry = tracked.get(id);
      if (!entry) return;
      resizeObserver.unobserve(entry.element);
      tracked.delete(id);
    },
    // The box lost the keyboard: the element gives up the page's focus too.
    blur(id) {
      const entry = tracked.get(id);
      if (entry && document.activeElement === entry.element) entry.element.blur();
    },
    // Tab or Shift+Tab in the box: the page's next (previous) focusable element.
    focusNext(id, backward) {
      const entry = tracked.get(id);
      if (!entry) return;
      const list = [];
      for (const element of document.querySelectorAll(focusable)) {
        if (element.tabIndex >= 0 && !element.disabled && element.getClientRects().length > 0) {
          list.push(element);
        }
      }
      const at = list.indexOf(entry.element);
      const next = at < 0 ? undefined : list[backward ? at - 1 : at + 1];
      if (next) {
        next.focus();
      } else if (document.activeElement) {
        document.activeElement.blur();
      }
    }
  };
})
)JS";

// Main world of a frame whose origin is not its page's: the frame may not
// relax document.domain, so that it can never reach into the page (and its
// plug-in objects) whatever the page sets. Every realm of such an origin
// (its about:blank children too) gets this before its own script runs.
inline constexpr char kDomainLockScript[] = R"JS(
(function () {
  'use strict';
  const described = Object.getOwnPropertyDescriptor(Document.prototype, 'domain');
  if (!described || !described.configurable) return;
  Object.defineProperty(Document.prototype, 'domain', {
    configurable: false,
    enumerable: described.enumerable,
    get: described.get,
    set: function () {
      throw new DOMException('document.domain cannot be set in this frame', 'SecurityError');
    }
  });
})();
)JS";

}  // namespace ardo::browser
