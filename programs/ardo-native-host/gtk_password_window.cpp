/*
 * Runs a modal GTK dialog that passes what the user types to a callback as it is typed, rather
 * than returning it at the end. Ask builds the window, connects the signal handlers to a
 * WindowState on its own stack, and blocks in gtk_dialog_run until a button, Return, closing the
 * window or the loss of the browser connection produces a response. It then releases the watch,
 * the grab and the handlers, clears the entry and destroys the window, and only after that reports
 * a Return key.
 */
#include "programs/ardo-native-host/gtk_password_window.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

namespace ardo::native_host {
namespace {

// Shared by the signal handlers of one Ask call. It lives on that call's stack, so the watch and
// the handlers that hold its address must be gone before Ask returns.
struct WindowState {
  const PasswordWindow::DeliverToBox* deliver = nullptr;
  GtkDialog* dialog = nullptr;
  // Zero means no watch is left to remove.
  guint browser_watch = 0;
  // Tells Return in the entry from a click on OK, since both end the dialog with the same
  // response.
  bool settled_by_return = false;
  bool grabbed = false;
  GdkSeat* seat = nullptr;
};

// Sends the entry's whole text on each change, not the difference, so deletions and pastes need no
// separate handling.
void OnChanged(GtkEditable* editable, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  (*state->deliver)(ARDO_USER_SET_TEXT, gtk_entry_get_text(GTK_ENTRY(editable)), 0);
}

void OnActivate(GtkEntry* /*entry*/, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  state->settled_by_return = true;
  gtk_dialog_response(state->dialog, GTK_RESPONSE_OK);
}

// The box offers nothing but typing: no context menu, no emoji picker.
gboolean RefuseMenu(GtkWidget* /*widget*/, gpointer /*data*/) { return TRUE; }
gboolean RefuseRightClick(GtkWidget* /*widget*/, GdkEventButton* event, gpointer /*data*/) {
  return event->button == GDK_BUTTON_SECONDARY ? TRUE : FALSE;
}
// Stopping the emission here keeps GTK's own handler, which would open the picker, from running.
void RefuseEmoji(GtkEntry* entry, gpointer /*data*/) {
  g_signal_stop_emission_by_name(entry, "insert-emoji");
}

// While the window is up it holds the keyboard: a window that takes the
// focus meanwhile (one a page opens or raises) gets none of the keys meant
// for the box. The grab needs the window on screen, so it is made on mapping.
gboolean GrabKeyboard(GtkWidget* widget, GdkEvent* /*event*/, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
  // A failed grab is tolerated: the dialog still works, and grabbed stays false so that Ask does
  // not release a grab it never had.
  state->grabbed = gdk_seat_grab(seat, gtk_widget_get_window(widget), GDK_SEAT_CAPABILITY_KEYBOARD,
                                 TRUE, nullptr, nullptr, nullptr, nullptr) == GDK_GRAB_SUCCESS;
  if (state->grabbed) state->seat = seat;
  return FALSE;
}

gboolean OnBrowserGone(gint /*fd*/, GIOCondition /*condition*/, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  // Returning G_SOURCE_REMOVE destroys the source, so the id is cleared first; otherwise Ask would
  // remove a source that no longer exists.
  state->browser_watch = 0;
  gtk_dialog_response(state->dialog, GTK_RESPONSE_CANCEL);
  return G_SOURCE_REMOVE;
}

}  // namespace

PromptOutcome GtkPasswordWindow::Ask(const std::string& origin, const DeliverToBox& deliver) {
  // Without a display nothing is delivered to the box, so the caller can tell this from a
  // cancelled prompt.
  if (gdk_display_get_default() == nullptr) return PromptOutcome::kUnavailable;
  WindowState state;
  state.deliver = &deliver;
  std::string title = "Password for " + origin;
  GtkWidget* dialog =
      gtk_dialog_new_with_buttons(title.c_str(), nullptr, GTK_DIALOG_MODAL, "_Cancel",
                                  GTK_RESPONSE_CANCEL, "_OK", GTK_RESPONSE_OK, nullptr);
  state.dialog = GTK_DIALOG(dialog);
  gtk_widget_set_name(dialog, "ardo-password-window");
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);

  GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
  gtk_container_set_border_width(GTK_CONTAINER(content), 12);
  gtk_box_set_spacing(GTK_BOX(content), 8);
  std::string headline = "The site " + origin + " asks for your password.";
  GtkWidget* label = gtk_label_new(headline.c_str());
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
  gtk_box_pack_start(GTK_BOX(content), label, FALSE, FALSE, 0);
  GtkWidget* note = gtk_label_new("What you type here goes to the site's Ardo plug-in only.");
  gtk_label_set_xalign(GTK_LABEL(note), 0);
  gtk_style_context_add_class(gtk_widget_get_style_context(note), "dim-label");
  gtk_box_pack_start(GTK_BOX(content), note, FALSE, FALSE, 0);

  GtkWidget* entry = gtk_entry_new();
  gtk_widget_set_name(entry, "ardo-password-box");
  gtk_entry_set_visibility(GTK_ENTRY(entry), FALSE);
  gtk_entry_set_input_purpose(GTK_ENTRY(entry), GTK_INPUT_PURPOSE_PASSWORD);
  gtk_entry_set_input_hints(
      GTK_ENTRY(entry),
      static_cast<GtkInputHints>(GTK_INPUT_HINT_NO_EMOJI | GTK_INPUT_HINT_NO_SPELLCHECK));
  g_signal_connect(entry, "changed", G_CALLBACK(OnChanged), &state);
  g_signal_connect(entry, "activate", G_CALLBACK(OnActivate), &state);
  g_signal_connect(entry, "popup-menu", G_CALLBACK(RefuseMenu), nullptr);
  g_signal_connect(entry, "button-press-event", G_CALLBACK(RefuseRightClick), nullptr);
  g_signal_connect(entry, "insert-emoji", G_CALLBACK(RefuseEmoji), nullptr);
  gtk_box_pack_start(GTK_BOX(content), entry, FALSE, FALSE, 0);

  g_signal_connect(dialog, "map-event", G_CALLBACK(GrabKeyboard), &state);
  // Watches for hang-up and error only, not for input: messages the browser sends meanwhile stay
  // unread in the pipe and do not close the window.
  state.browser_watch = g_unix_fd_add(browser_fd_, static_cast<GIOCondition>(G_IO_HUP | G_IO_ERR),
                                      OnBrowserGone, &state);
  gtk_widget_show_all(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
  gtk_widget_grab_focus(entry);
  // Sent before the dialog's loop starts, so the box sees editing begin before the first typed
  // text arrives.
  deliver(ARDO_USER_BEGIN_EDITING, nullptr, 0);
  gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  if (state.browser_watch != 0) g_source_remove(state.browser_watch);
  if (state.grabbed) gdk_seat_ungrab(state.seat);
  g_signal_handlers_disconnect_by_data(dialog, &state);
  bool settled = response == GTK_RESPONSE_OK;
  // The entry's buffer wipes the text it drops; the box keeps its own copy.
  g_signal_handlers_disconnect_by_data(entry, &state);
  // The "changed" handler must already be disconnected: clearing the entry would otherwise deliver
  // an empty text and erase what the user typed from the box.
  gtk_entry_set_text(GTK_ENTRY(entry), "");
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
  // The key is reported once the window is gone and the grab released, so whatever the callback
  // sets off does not run under the dialog. A click on OK settles the prompt without any key.
  if (settled && state.settled_by_return) {
    deliver(ARDO_USER_KEY_UP, nullptr, ARDO_KEY_CODE_RETURN);
  }
  // Every response other than OK counts as cancelled, including closing the window. Text delivered
  // before that is not taken back here.
  return settled ? PromptOutcome::kSettled : PromptOutcome::kCancelled;
}

}  // namespace ardo::native_host
