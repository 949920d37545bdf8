#include "programs/ardo-browser/browser_window.h"

#include <unistd.h>

namespace ardo::browser {
namespace {

// The page function call: `name` arrives as an argument of the function body.
constexpr char kPageCallBody[] =
    "const f = globalThis[name]; if (typeof f === 'function') f.call(globalThis);";

void SetUpSettings(WebKitWebView* view, bool software_rendering) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  // Without a GPU (Xvfb, CI) compositing in software makes a scrolling page
  // burn most of a core.
  if (software_rendering || access("/dev/dri", F_OK) != 0) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  // A page left is destroyed with its plug-in objects, never kept frozen.
  webkit_settings_set_enable_page_cache(settings, FALSE);
}

}  // namespace

BrowserWindow::BrowserWindow(WebKitWebContext* context, int width, int height,
                             bool software_rendering, PasswordOverlay::UserEventSink user_events,
                             LogSink log, std::function<void()> on_closed)
    : log_(std::move(log)), on_closed_(std::move(on_closed)) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window_), width, height);
  gtk_window_set_title(GTK_WINDOW(window_), "Ardo Browser");

  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  gtk_container_set_border_width(GTK_CONTAINER(bar), 4);
  back_ = gtk_button_new_from_icon_name("go-previous", GTK_ICON_SIZE_BUTTON);
  gtk_widget_set_tooltip_text(back_, "Back");
  GtkWidget* reload = gtk_button_new_from_icon_name("view-refresh", GTK_ICON_SIZE_BUTTON);
  gtk_widget_set_tooltip_text(reload, "Reload");
  address_ = gtk_entry_new();
  gtk_widget_set_name(address_, "ardo-address-bar");
  gtk_box_pack_start(GTK_BOX(bar), back_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(bar), reload, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(bar), address_, TRUE, TRUE, 0);
  // Outside the view, where no page can draw: says whose password box has
  // the keyboard.
  sign_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  gtk_widget_set_name(sign_, "ardo-password-sign");
  gtk_box_pack_start(GTK_BOX(sign_),
                     gtk_image_new_from_icon_name("changes-prevent-symbolic", GTK_ICON_SIZE_BUTTON),
                     FALSE, FALSE, 0);
  sign_text_ = gtk_label_new("");
  gtk_box_pack_start(GTK_BOX(sign_), sign_text_, FALSE, FALSE, 0);
  gtk_widget_show_all(sign_);
  gtk_widget_hide(sign_);
  gtk_widget_set_no_show_all(sign_, TRUE);
  gtk_box_pack_start(GTK_BOX(bar), sign_, FALSE, FALSE, 0);

  view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
  SetUpSettings(view_, software_rendering);
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view_));
  keyboard_ = std::make_unique<KeyboardOwner>(GTK_WINDOW(window_), GTK_WIDGET(view_));
  keyboard_->set_listener([this](KeyboardHolder holder) { UpdateSign(holder); });
  clicks_ = std::make_unique<ClickGuard>(GTK_WINDOW(window_));
  dialogs_ = std::make_unique<PageDialogs>(GTK_WINDOW(window_), view_);
  boxes_ = std::make_unique<PasswordOverlay>(GTK_OVERLAY(overlay), view_, keyboard_.get(),
                                             clicks_.get(), std::move(user_events));

  gtk_box_pack_start(GTK_BOX(column), bar, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(column), overlay, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window_), column);

  g_signal_connect_swapped(back_, "clicked", G_CALLBACK(webkit_web_view_go_back), view_);
  g_signal_connect_swapped(reload, "clicked", G_CALLBACK(webkit_web_view_reload), view_);
  g_signal_connect(address_, "activate", G_CALLBACK(OnAddressActivate), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(OnLoadChanged), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(OnWebProcessTerminated), this);
  g_signal_connect(view_, "create", G_CALLBACK(OnCreate), this);
  g_signal_connect_swapped(view_, "notify::zoom-level",
                           G_CALLBACK(+[](BrowserWindow* self) { self->boxes_->Relayout(); }),
                           this);
  g_signal_connect_swapped(view_, "notify::title", G_CALLBACK(+[](BrowserWindow* self) {
                             const char* title = webkit_web_view_get_title(self->view_);
                             gtk_window_set_title(
                                 GTK_WINDOW(self->window_),
                                 title != nullptr && title[0] != '\0' ? title : "Ardo Browser");
                           }),
                           this);
  g_signal_connect(window_, "key-press-event", G_CALLBACK(OnKeyPress), this);
  g_signal_connect(window_, "key-release-event", G_CALLBACK(OnKeyRelease), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(OnDestroy), this);
  gtk_widget_show_all(window_);
  UpdateControls();
}

BrowserWindow::~BrowserWindow() {
  boxes_.reset();
  dialogs_.reset();
  clicks_.reset();
  keyboard_.reset();
  if (window_ != nullptr) {
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(window_);
  }
}

void BrowserWindow::Load(const std::string& url) {
  std::string target = url;
  if (target.find("://") == std::string::npos && target.rfind("about:", 0) != 0) {
    target = "http://" + target;
  }
  webkit_web_view_load_uri(view_, target.c_str());
}

void BrowserWindow::CallPageFunction(const std::string& function_name) {
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, "name", "s", function_name.c_str());
  // Fire and forget: the UI never waits for the page (which may itself be
  // waiting for the UI).
  webkit_web_view_call_async_javascript_function(
      view_, kPageCallBody, -1, g_variant_dict_end(&arguments), nullptr, "ardo-browser:page-call",
      nullptr,
      [](GObject* source, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        // The finish call collects the outcome of the script. Value and error both belong to this
        // callback and are released unread, so an exception in the page's function goes no
        // further.
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (value != nullptr) g_object_unref(value);
        if (error != nullptr) g_error_free(error);
      },
      nullptr);
}

void BrowserWindow::UpdateControls() {
  gtk_widget_set_sensitive(back_, webkit_web_view_can_go_back(view_));
  const char* uri = webkit_web_view_get_uri(view_);
  // While the user is typing, the entry has the focus and its text is left alone; a load event
  // would otherwise overwrite a half-typed address.
  if (uri != nullptr && !gtk_widget_has_focus(address_)) {
    gtk_entry_set_text(GTK_ENTRY(address_), uri);
  }
}

void BrowserWindow::UpdateSign(KeyboardHolder holder) {
  auto origin = committed_.origin();
  if (holder != KeyboardHolder::kBox || !origin) {
    gtk_widget_hide(sign_);
    return;
  }
  gtk_label_set_text(GTK_LABEL(sign_text_), ("password box of " + origin->ToString()).c_str());
  gtk_widget_show(sign_);
}

void BrowserWindow::OnAddressActivate(GtkEntry* entry, BrowserWindow* self) {
  self->Load(gtk_entry_get_text(entry));
  // Taking the focus off the entry also lets UpdateControls write the view's address into it
  // again.
  gtk_widget_grab_focus(GTK_WIDGET(self->view_));
}

void BrowserWindow::OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, BrowserWindow* self) {
  // The new document's elements report themselves; the old boxes go away.
  if (event == WEBKIT_LOAD_COMMITTED) {
    self->boxes_->HideAll();
    // The commit is recorded before the listener runs, so a listener that looks at committed()
    // already sees the new document.
    self->committed_.Committed(self->uri());
    if (self->on_committed_) self->on_committed_(self->committed_.uri());
  }
  self->UpdateControls();
}

void BrowserWindow::OnWebProcessTerminated(WebKitWebView* view,
                                           WebKitWebProcessTerminationReason reason,
                                           BrowserWindow* self) {
  // The elements under the boxes died with the process, whatever ended it, so this comes before
  // the early return.
  self->boxes_->HideAll();
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  // Say a crash at 100 s reloads the page. Another at 103 s is only 3 s later and does not; it
  // leaves the stored time at 100 s, so a crash at 106 s reloads again.
  gint64 now = g_get_monotonic_time();
  // A page that kills its process at once is not reloaded forever.
  bool again = now - self->last_crash_reload_us_ > 5 * G_USEC_PER_SEC;
  self->log_(std::string("the web process ") +
             (reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "ran out of memory") +
             (again ? "; reloading the page" : "; not reloading (it failed moments ago)"));
  if (again) {
    self->last_crash_reload_us_ = now;
    webkit_web_view_reload(view);
  }
}

GtkWidget* BrowserWindow::OnCreate(WebKitWebView* view, WebKitNavigationAction* action,
                                   BrowserWindow*) {
  // One window: a page's new window opens in this one.
  webkit_web_view_load_request(view, webkit_navigation_action_get_request(action));
  // Returning null tells WebKit that no new view was made; the request is already loading in the
  // existing one.
  return nullptr;
}

// Releases are held back under the same condition as presses, so the page does not see the release
// of a key whose press was swallowed. The guard is null once OnDestroy has run.
gboolean BrowserWindow::OnKeyRelease(GtkWidget*, GdkEventKey*, BrowserWindow* self) {
  return self->keyboard_ != nullptr && self->keyboard_->parked();
}

gboolean BrowserWindow::OnKeyPress(GtkWidget*, GdkEventKey* event, BrowserWindow* self) {
  if (self->keyboard_ == nullptr) return FALSE;
  // The browser's own keys first; the keyboard's owner decides the rest.
  auto rest = [self, event]() { return self->keyboard_->OnWindowKeyPress(event) ? TRUE : FALSE; };
  if ((event->state & GDK_CONTROL_MASK) == 0) return rest();
  double zoom = webkit_web_view_get_zoom_level(self->view_);
  switch (event->keyval) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add:
      webkit_web_view_set_zoom_level(self->view_, std::min(zoom * 1.1, 5.0));
      return TRUE;
    case GDK_KEY_minus:
    case GDK_KEY_KP_Subtract:
      webkit_web_view_set_zoom_level(self->view_, std::max(zoom / 1.1, 0.3));
      return TRUE;
    case GDK_KEY_0:
      webkit_web_view_set_zoom_level(self->view_, 1.0);
      return TRUE;
    case GDK_KEY_l:
      self->keyboard_->FocusAddressBar(self->address_);
      return TRUE;
    case GDK_KEY_r:
      webkit_web_view_reload(self->view_);
      return TRUE;
    default:
      return rest();
  }
}

void BrowserWindow::OnDestroy(GtkWidget*, BrowserWindow* self) {
  self->boxes_.reset();
  self->dialogs_.reset();
  self->clicks_.reset();
  self->keyboard_.reset();
  self->window_ = nullptr;
  if (self->on_closed_) self->on_closed_();
}

}  // namespace ardo::browser
