// The browser's window: back and reload buttons, the address bar, and the web
// view under a GtkOverlay that carries the password boxes.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "programs/ardo-browser/click_guard.h"
#include "programs/ardo-browser/committed_page.h"
#include "programs/ardo-browser/keyboard_owner.h"
#include "programs/ardo-browser/page_dialogs.h"
#include "programs/ardo-browser/password_overlay.h"

namespace ardo::browser {

class BrowserWindow {
 public:
  using LogSink = std::function<void(const std::string& line)>;

  BrowserWindow(WebKitWebContext* context, int width, int height, bool software_rendering,
                PasswordOverlay::UserEventSink user_events, LogSink log,
                std::function<void()> on_closed);
  ~BrowserWindow();
  BrowserWindow(const BrowserWindow&) = delete;
  BrowserWindow& operator=(const BrowserWindow&) = delete;

  void Load(const std::string& url);
  // The page's global function of that name, called with no arguments; the
  // name goes in as a value, never as script text.
  void CallPageFunction(const std::string& function_name);

  uint64_t page_id() const { return webkit_web_view_get_page_id(view_); }
  // The address the view shows (the one being loaded, once a load started).
  std::string uri() const {
    const char* uri = webkit_web_view_get_uri(view_);
    return uri != nullptr ? uri : "";
  }
  GtkWindow* window() const { return GTK_WINDOW(window_); }
  // The document the view has committed (the address above may be a load
  // that has only started).
  const CommittedPage& committed() const { return committed_; }
  // Told of each committed document's address.
  void set_commit_listener(std::function<void(const std::string& uri)> listener) {
    on_committed_ = std::move(listener);
  }
  PasswordOverlay& boxes() { return *boxes_; }

 private:
  static void OnAddressActivate(GtkEntry* entry, BrowserWindow* self);
  static void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, BrowserWindow* self);
  static void OnWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                     BrowserWindow* self);
  static GtkWidget* OnCreate(WebKitWebView* view, WebKitNavigationAction* action,
                             BrowserWindow* self);
  static gboolean OnKeyPress(GtkWidget* window, GdkEventKey* event, BrowserWindow* self);
  static gboolean OnKeyRelease(GtkWidget* window, GdkEventKey* event, BrowserWindow* self);
  static void OnDestroy(GtkWidget* window, BrowserWindow* self);
  void UpdateControls();
  // The sign in the toolbar: shown while a password box holds the keyboard.
  void UpdateSign(KeyboardHolder holder);

  GtkWidget* window_;
  GtkWidget* back_;
  GtkWidget* address_;
  GtkWidget* sign_;
  GtkWidget* sign_text_;
  WebKitWebView* view_;
  std::unique_ptr<KeyboardOwner> keyboard_;
  std::unique_ptr<ClickGuard> clicks_;
  std::unique_ptr<PageDialogs> dialogs_;
  std::unique_ptr<PasswordOverlay> boxes_;
  CommittedPage committed_;
  std::function<void(const std::string& uri)> on_committed_;
  LogSink log_;
  std::function<void()> on_closed_;
  gint64 last_crash_reload_us_ = 0;
};

}  // namespace ardo::browser
