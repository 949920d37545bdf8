/*
 * Turns the web view's script-dialog and authenticate signals into modal GTK windows and carries
 * the user's answer back to WebKit. The signal handlers return at once; a reference to WebKit's
 * object keeps the request open until the dialog ends. Each dialog has one heap record, passed as
 * data to its signals. A button or key becomes a response, which gives the answer and then
 * destroys the window. Every way out, including a cancel by WebKit or the closing of the browser
 * window, passes through the destroy handler, which declines if nothing was answered, releases
 * WebKit's objects and frees the record.
 */
#include "programs/ardo-browser/page_dialogs.h"

#include <vector>

#include "programs/ardo-browser/allow_list.h"

namespace ardo::browser {

// One per dialog, made in Show and deleted only in OnDestroy. Once the signal handler is done,
// either script or auth is set, never both, and each holds a reference. The widgets belong to the
// dialog and are only borrowed.
struct PageDialogs::Open {
  PageDialogs* owner = nullptr;  // nullptr once the browser window is going
  GtkWidget* dialog = nullptr;
  GtkWidget* content = nullptr;
  WebKitScriptDialog* script = nullptr;
  WebKitAuthenticationRequest* auth = nullptr;
  // Zero when no "cancelled" handler is connected.
  gulong cancelled_handler = 0;
  // In the order they were added, and Answer reads them by position: the prompt's text is 0; the
  // user name is 0 and the password 1.
  std::vector<GtkWidget*> fields;
  bool answered = false;
};

PageDialogs::PageDialogs(GtkWindow* window, WebKitWebView* view) : window_(window), view_(view) {
  script_handler_ = g_signal_connect(view_, "script-dialog", G_CALLBACK(OnScriptDialog), this);
  auth_handler_ = g_signal_connect(view_, "authenticate", G_CALLBACK(OnAuthenticate), this);
}

// Signals go first, so no new dialog can open. Each gtk_widget_destroy runs OnDestroy at once,
// which declines the request; with owner cleared it leaves the set alone, so the loop's iterator
// stays valid.
PageDialogs::~PageDialogs() {
  g_signal_handler_disconnect(view_, script_handler_);
  g_signal_handler_disconnect(view_, auth_handler_);
  std::set<Open*> open = std::move(open_);
  for (Open* dialog : open) {
    dialog->owner = nullptr;
    gtk_widget_destroy(dialog->dialog);
  }
}

// Gives only the origin, so a long path or query cannot crowd the title.
std::string PageDialogs::PageOrigin() const {
  const char* uri = webkit_web_view_get_uri(view_);
  auto origin = ParseOrigin(uri != nullptr ? uri : "");
  return origin ? origin->ToString() : std::string("this page");
}

// Builds the window but does not show it: the caller still has to add fields and attach WebKit's
// object before it calls gtk_widget_show_all.
PageDialogs::Open* PageDialogs::Show(const std::string& title, const char* message, const char* ok,
                                     const char* cancel) {
  auto* open = new Open;
  open->owner = this;
  open->dialog = gtk_dialog_new();
  GtkWindow* window = GTK_WINDOW(open->dialog);
  gtk_window_set_title(window, title.c_str());
  // This and the modal flag must be set before the window is mapped: KeyboardOwner tests both at
  // that moment and would otherwise not count it as a dialog.
  gtk_window_set_transient_for(window, window_);
  gtk_window_set_modal(window, TRUE);
  gtk_window_set_destroy_with_parent(window, TRUE);
  gtk_widget_set_name(open->dialog, "ardo-page-dialog");
  open->content = gtk_dialog_get_content_area(GTK_DIALOG(open->dialog));
  gtk_container_set_border_width(GTK_CONTAINER(open->content), 12);
  gtk_box_set_spacing(GTK_BOX(open->content), 8);
  // A plain label, not markup: a page message with "<b>" in it shows those characters.
  GtkWidget* label = gtk_label_new(message);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  // Breaks inside a word when it must, so a message of 200 letters without a space wraps instead
  // of stretching the window.
  gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
  gtk_box_pack_start(GTK_BOX(open->content), label, FALSE, FALSE, 0);
  // Buttons answer clicks, Return and Escape; a key never presses one.
  if (cancel != nullptr) {
    gtk_widget_set_can_focus(
        gtk_dialog_add_button(GTK_DIALOG(open->dialog), cancel, GTK_RESPONSE_CANCEL), FALSE);
  }
  gtk_widget_set_can_focus(gtk_dialog_add_button(GTK_DIALOG(open->dialog), ok, GTK_RESPONSE_OK),
                           FALSE);
  // Connected handlers run before GTK's own key handling, so Return and Escape are caught even
  // while a field has the focus.
  g_signal_connect(open->dialog, "key-press-event", G_CALLBACK(OnKeyPress), open);
  g_signal_connect(open->dialog, "response", G_CALLBACK(OnResponse), open);
  g_signal_connect(open->dialog, "destroy", G_CALLBACK(OnDestroy), open);
  open_.insert(open);
  return open;
}

GtkWidget* PageDialogs::AddField(Open* open, const char* label, const char* text, bool hidden) {
  if (label != nullptr) {
    GtkWidget* caption = gtk_label_new(label);
    gtk_label_set_xalign(GTK_LABEL(caption), 0);
    gtk_box_pack_start(GTK_BOX(open->content), caption, FALSE, FALSE, 0);
  }
  GtkWidget* field = gtk_entry_new();
  gtk_entry_set_text(GTK_ENTRY(field), text != nullptr ? text : "");
  gtk_entry_set_visibility(GTK_ENTRY(field), hidden ? FALSE : TRUE);
  // Typing goes in only once the user clicked the field.
  gtk_widget_set_can_focus(field, FALSE);
  g_signal_connect(field, "button-press-event", G_CALLBACK(OnFieldPress), nullptr);
  gtk_box_pack_start(GTK_BOX(open->content), field, FALSE, FALSE, 0);
  open->fields.push_back(field);
  return field;
}

gboolean PageDialogs::OnFieldPress(GtkWidget* field, GdkEventButton*, gpointer) {
  // Must precede the grab, which has no effect on a widget that cannot take the focus. FALSE then
  // lets the entry handle the click too and place its cursor.
  gtk_widget_set_can_focus(field, TRUE);
  gtk_widget_grab_focus(field);
  return FALSE;
}

gboolean PageDialogs::OnScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog,
                                     PageDialogs* self) {
  const char* message = webkit_script_dialog_get_message(dialog);
  std::string title = "The page " + self->PageOrigin() + " says";
  Open* open = nullptr;
  switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
      open = self->Show(title, message, "_OK", nullptr);
      break;
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      open = self->Show(title, message, "_OK", "_Cancel");
      break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      open = self->Show(title, message, "_OK", "_Cancel");
      AddField(open, nullptr, webkit_script_dialog_prompt_get_default_text(dialog), false);
      break;
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      // The page's own message is not used here. OK stands for leaving and cancel for staying.
      open = self->Show("Leave " + self->PageOrigin() + "?",
                        "This page asks whether you want to leave it.", "_Leave", "_Stay");
      break;
    default:
      // An unknown type is left to WebKit; TRUE below says that the dialog is ours.
      return FALSE;
  }
  // WebKit waits for an answer as long as this reference is held, which lets the handler return
  // while the dialog is still open.
  open->script = webkit_script_dialog_ref(dialog);
  gtk_widget_show_all(open->dialog);
  gtk_window_present(GTK_WINDOW(open->dialog));
  return TRUE;
}

gboolean PageDialogs::OnAuthenticate(WebKitWebView*, WebKitAuthenticationRequest* request,
                                     PageDialogs* self) {
  std::string message = "The server " +
                        std::string(webkit_authentication_request_get_host(request)) +
                        " asks for a user name and password";
  const char* realm = webkit_authentication_request_get_realm(request);
  // The realm is the server's own text, so it goes in quotes: realm Staff adds ("Staff") before
  // the full stop.
  if (realm != nullptr && realm[0] != '\0') message += std::string(" (\"") + realm + "\")";
  Open* open = self->Show("Authentication required", (message + ".").c_str(), "_Log in", "_Cancel");
  AddField(open, "User name:", "", false);
  AddField(open, "Password:", "", true);
  open->auth = WEBKIT_AUTHENTICATION_REQUEST(g_object_ref(request));
  open->cancelled_handler =
      g_signal_connect(request, "cancelled", G_CALLBACK(OnAuthenticationCancelled), open);
  gtk_widget_show_all(open->dialog);
  gtk_window_present(GTK_WINDOW(open->dialog));
  return TRUE;
}

gboolean PageDialogs::OnKeyPress(GtkWidget*, GdkEventKey* event, Open* open) {
  switch (event->keyval) {
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
      // The response runs OnResponse at once, which frees the record: open must not be touched
      // after this call.
      gtk_dialog_response(GTK_DIALOG(open->dialog), GTK_RESPONSE_OK);
      return TRUE;
    case GDK_KEY_Escape:
      gtk_dialog_response(GTK_DIALOG(open->dialog), GTK_RESPONSE_CANCEL);
      return TRUE;
    default:
      return FALSE;
  }
}

// Only OK confirms; a close by the window manager also arrives here and counts as no. The answer
// comes before the destroy, which empties the fields and frees the record.
void PageDialogs::OnResponse(GtkDialog* dialog, int response, Open* open) {
  Answer(open, response == GTK_RESPONSE_OK);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void PageDialogs::OnAuthenticationCancelled(WebKitAuthenticationRequest*, Open* open) {
  open->answered = true;  // WebKit gave up on it: nothing to answer
  gtk_widget_destroy(open->dialog);
}

// Works once per dialog. OnDestroy calls it again after each response, and the flag turns that
// second call into nothing.
void PageDialogs::Answer(Open* open, bool confirmed) {
  if (open->answered) return;
  open->answered = true;
  if (open->script != nullptr) {
    switch (webkit_script_dialog_get_dialog_type(open->script)) {
      case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
        webkit_script_dialog_confirm_set_confirmed(open->script, confirmed ? TRUE : FALSE);
        break;
      case WEBKIT_SCRIPT_DIALOG_PROMPT:
        // Not set: the page's prompt() gives null.
        if (confirmed) {
          webkit_script_dialog_prompt_set_text(open->script,
                                               gtk_entry_get_text(GTK_ENTRY(open->fields[0])));
        }
        break;
      default:
        break;
    }
  }
  if (open->auth != nullptr) {
    if (confirmed) {
      // Not stored beyond this use; the credential is ours to free after the call.
      WebKitCredential* credential = webkit_credential_new(
          gtk_entry_get_text(GTK_ENTRY(open->fields[0])),
          gtk_entry_get_text(GTK_ENTRY(open->fields[1])), WEBKIT_CREDENTIAL_PERSISTENCE_NONE);
      webkit_authentication_request_authenticate(open->auth, credential);
      webkit_credential_free(credential);
    } else {
      // Our own cancel: not a close by WebKit.
      g_signal_handler_disconnect(open->auth, open->cancelled_handler);
      open->cancelled_handler = 0;
      // This emits "cancelled". With the handler still connected, the dialog would be destroyed
      // and the record freed while this method and its caller still use them.
      webkit_authentication_request_cancel(open->auth);
    }
  }
}

void PageDialogs::OnDestroy(GtkWidget*, Open* open) {
  // Declines when the window went without a response. The entries still exist here, because GTK's
  // own destroy handler runs after this one.
  Answer(open, false);
  // GtkEntryBuffer overwrites the text it lets go of.
  for (GtkWidget* field : open->fields) gtk_entry_set_text(GTK_ENTRY(field), "");
  if (open->script != nullptr) {
    // Lets the page's script go on with whatever answer is set, so it has to follow Answer.
    webkit_script_dialog_close(open->script);
    webkit_script_dialog_unref(open->script);
  }
  if (open->auth != nullptr) {
    // Still connected after a login or a cancel by WebKit. It has to go before the delete, since
    // the record is its data and the request may outlive our reference.
    if (open->cancelled_handler != 0) {
      g_signal_handler_disconnect(open->auth, open->cancelled_handler);
    }
    g_object_unref(open->auth);
  }
  if (open->owner != nullptr) open->owner->open_.erase(open);
  delete open;
}

}  // namespace ardo::browser
