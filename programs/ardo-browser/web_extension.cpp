// The web-process extension module of ardo-browser. WebKit loads it into each
// web process with the socket path and the plug-in MIME types as its
// initialisation data.
#include <webkit2/webkit-web-extension.h>

#include <string>
#include <vector>

#include "programs/ardo-browser/element_binder.h"

namespace {

// Carries the page id to OnPageGone, since the page can no longer be asked for it by then. Each
// page gets its own record, which OnPageGone deletes.
struct PageRecord {
  ardo::browser::ElementBinder* binder;
  uint64_t page_id;
};

void OnWindowObjectCleared(WebKitScriptWorld*, WebKitWebPage* page, WebKitFrame* frame,
                           gpointer binder) {
  static_cast<ardo::browser::ElementBinder*>(binder)->OnWindowObjectCleared(page, frame);
}

// The result goes back to WebKit: TRUE means the message was handled.
gboolean OnUserMessage(WebKitWebPage* page, WebKitUserMessage* message, gpointer binder) {
  return static_cast<ardo::browser::ElementBinder*>(binder)->OnUserMessage(page, message);
}

// A weak reference's callback runs while the object is being disposed of, so the page pointer is
// left unused.
void OnPageGone(gpointer data, GObject*) {
  auto* record = static_cast<PageRecord*>(data);
  record->binder->OnPageGone(record->page_id);
  delete record;
}

void OnPageCreated(WebKitWebExtension*, WebKitWebPage* page, gpointer binder) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(OnUserMessage), binder);
  g_object_weak_ref(G_OBJECT(page), &OnPageGone,
                    new PageRecord{static_cast<ardo::browser::ElementBinder*>(binder),
                                   webkit_web_page_get_id(page)});
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension* extension, GVariant* user_data) {
  // g_variant_get below needs a value of exactly this type: a string, then an array of strings.
  // Without it no signal is connected, and the module does nothing in this process.
  if (user_data == nullptr || !g_variant_is_of_type(user_data, G_VARIANT_TYPE("(sas)"))) {
    g_warning("ardo-browser extension: started without the browser's settings; inactive");
    return;
  }
  const char* socket_path = nullptr;
  GVariantIter* types = nullptr;
  // The "&" borrows the socket path from user_data, so it must not be freed; the iterator is ours
  // and is freed below.
  g_variant_get(user_data, "(&sas)", &socket_path, &types);
  std::vector<std::string> mime_types;
  const char* type = nullptr;
  while (g_variant_iter_loop(types, "&s", &type)) mime_types.emplace_back(type);
  g_variant_iter_free(types);
  // Lives as long as the web process.
  auto* binder = new ardo::browser::ElementBinder(extension, socket_path, std::move(mime_types));
  // Connected before any page is reported, on the default world, where the page's own scripts run.
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(OnWindowObjectCleared), binder);
  g_signal_connect(extension, "page-created", G_CALLBACK(OnPageCreated), binder);
}
