// The page's dialogs (alert, confirm, prompt, leave-page, HTTP
// authentication) as the browser's own modal windows, so that they never
// take the keyboard from where it is: while one is open it holds the
// keyboard (a dialog to KeyboardOwner), Return answers OK and Escape cancels, and its
// text fields take typing only once the user clicks into them (keys the user
// meant for the box never land in a page's prompt). When it closes the
// keyboard is back where it was.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <set>
#include <string>

namespace ardo::browser {

class PageDialogs {
 public:
  PageDialogs(GtkWindow* window, WebKitWebView* view);
  ~PageDialogs();
  PageDialogs(const PageDialogs&) = delete;
  PageDialogs& operator=(const PageDialogs&) = delete;

 private:
  struct Open;
  static gboolean OnScriptDialog(WebKitWebView* view, WebKitScriptDialog* dialog,
                                 PageDialogs* self);
  static gboolean OnAuthenticate(WebKitWebView* view, WebKitAuthenticationRequest* request,
                                 PageDialogs* self);
  static gboolean OnKeyPress(GtkWidget* dialog, GdkEventKey* event, Open* open);
  static void OnResponse(GtkDialog* dialog, int response, Open* open);
  static void OnDestroy(GtkWidget* dialog, Open* open);
  static void OnAuthenticationCancelled(WebKitAuthenticationRequest* request, Open* open);
  static gboolean OnFieldPress(GtkWidget* field, GdkEventButton* event, gpointer);
  Open* Show(const std::string& title, const char* message, const char* ok, const char* cancel);
  static GtkWidget* AddField(Open* open, const char* label, const char* text, bool hidden);
  static void Answer(Open* open, bool confirmed);
  std::string PageOrigin() const;

  GtkWindow* window_;
  WebKitWebView* view_;
  gulong script_handler_;
  gulong auth_handler_;
  std::set<Open*> open_;
};

}  // namespace ardo::browser
