/*
 * Asks the user for a key store password or a token PIN in a modal dialog and copies the answer
 * into the caller's buffer. UnlockAttempts is the bookkeeping to consult before such a prompt: its
 * answer says whether to prompt at all and gives the flag that RunSecretPrompt takes as
 * previous_wrong. The dialog code keeps no state between calls, so the count lasts until Reset.
 * The typed text lives in the GTK entries and in the caller's buffer, and the entries are emptied
 * before the dialog goes.
 */
#include "programs/ardo-browser/secret_prompt.h"

#include <cstring>

namespace ardo::browser {
namespace {

GtkWidget* PasswordEntry() {
  GtkWidget* entry = gtk_entry_new();
  gtk_entry_set_visibility(GTK_ENTRY(entry), FALSE);
  gtk_entry_set_input_purpose(GTK_ENTRY(entry), GTK_INPUT_PURPOSE_PASSWORD);
  // Return in the entry presses the dialog's default button, which RunSecretPrompt sets to OK.
  gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
  return entry;
}

}  // namespace

// Other purposes are allowed and leave the count alone. Four unlock prompts in a row for one store
// give numbers 1, 2, 3 and 4: previous_wrong is true from the second on, and the fourth is not
// allowed. A different path starts again at 1.
UnlockAttempts::Next UnlockAttempts::Before(ardo_secret_purpose purpose,
                                            const std::string& key_store_path) {
  if (purpose != ARDO_SECRET_UNLOCK_KEY_STORE) return {false, true, 1};
  if (count_ == 0 || key_store_path != path_) {
    count_ = 0;
    path_ = key_store_path;
  }
  ++count_;
  return {count_ > 1, count_ <= kMaxPrompts, count_};
}

int RunSecretPrompt(GtkWindow* parent, const std::string& origin, ardo_secret_purpose purpose,
                    const char* key_store_path, char* buffer, size_t capacity,
                    bool previous_wrong) {
  // At least the closing NUL must fit; with a capacity of 0, capacity - 1 below would wrap to a
  // huge length.
  if (buffer == nullptr || capacity == 0) return -1;
  const bool new_store = purpose == ARDO_SECRET_NEW_KEY_STORE;
  // A token's PIN: key_store_path then names the token.
  const bool token_pin = purpose == ARDO_SECRET_TOKEN_PIN;
  // The purpose is tested before previous_wrong, so the "Wrong password" title appears for an
  // unlock prompt alone.
  GtkWidget* dialog = gtk_dialog_new_with_buttons(
      new_store        ? "New Ardo key store"
      : token_pin      ? "Token PIN"
      : previous_wrong ? "Wrong password: Ardo key store password"
                       : "Ardo key store password",
      parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      "_Cancel", GTK_RESPONSE_CANCEL, "_OK", GTK_RESPONSE_OK, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  gtk_widget_set_name(dialog, "ardo-key-store-prompt");

  GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
  gtk_container_set_border_width(GTK_CONTAINER(content), 12);
  gtk_box_set_spacing(GTK_BOX(content), 8);
  std::string headline =
      new_store
          ? "The site " + origin + " wants to create your Ardo key store.\nChoose its password:"
      : token_pin ? "The site " + origin + " asks for the PIN of the token that holds your keys:"
                  : "The site " + origin + " asks for the password of your Ardo key store:";
  GtkWidget* label = gtk_label_new(headline.c_str());
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  // A long host name wraps instead of widening the dialog past the screen,
  // so its end (the part that names the site) always shows.
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
  gtk_box_pack_start(GTK_BOX(content), label, FALSE, FALSE, 0);
  if (key_store_path != nullptr && key_store_path[0] != '\0') {
    GtkWidget* path = gtk_label_new(key_store_path);
    gtk_label_set_xalign(GTK_LABEL(path), 0);
    gtk_label_set_selectable(GTK_LABEL(path), TRUE);
    gtk_style_context_add_class(gtk_widget_get_style_context(path), "dim-label");
    gtk_box_pack_start(GTK_BOX(content), path, FALSE, FALSE, 0);
  }
  GtkWidget* entry = PasswordEntry();
  gtk_box_pack_start(GTK_BOX(content), entry, FALSE, FALSE, 0);
  GtkWidget* confirm = nullptr;
  // This label has two uses: the note about the wrong password at first, later the one about
  // differing entries.
  GtkWidget* problem =
      gtk_label_new(previous_wrong ? "That password is wrong. Type it again:" : "");
  gtk_label_set_xalign(GTK_LABEL(problem), 0);
  if (new_store) {
    gtk_box_pack_start(GTK_BOX(content), gtk_label_new("Type it again:"), FALSE, FALSE, 0);
    confirm = PasswordEntry();
    gtk_box_pack_start(GTK_BOX(content), confirm, FALSE, FALSE, 0);
  }
  gtk_box_pack_start(GTK_BOX(content), problem, FALSE, FALSE, 0);
  gtk_widget_show_all(dialog);
  gtk_widget_grab_focus(entry);
  // The browser window may close while the dialog runs, destroying it with
  // its parent: our references keep the widgets valid until we are done.
  g_object_ref(dialog);
  // The entries are read and emptied after gtk_dialog_run returns, so each needs a reference of
  // its own besides the dialog's.
  g_object_ref(entry);
  if (confirm != nullptr) g_object_ref(confirm);

  int result = -1;
  for (;;) {
    // Cancel, closing the dialog and its destruction along with the parent all end here, with
    // result still -1.
    if (gtk_dialog_run(GTK_DIALOG(dialog)) != GTK_RESPONSE_OK) break;
    const char* text = gtk_entry_get_text(GTK_ENTRY(entry));
    if (confirm != nullptr && std::strcmp(text, gtk_entry_get_text(GTK_ENTRY(confirm))) != 0) {
      gtk_label_set_text(GTK_LABEL(problem), "The two passwords differ.");
      // The first entry keeps its text; the user repeats the second one or corrects both.
      gtk_entry_set_text(GTK_ENTRY(confirm), "");
      continue;
    }
    // Counted in bytes: with a capacity of 8, a text of 10 bytes gives 7 bytes, a NUL and the
    // result 7. OK on an empty entry gives 0, which differs from the -1 of a cancel.
    size_t length = std::min(std::strlen(text), capacity - 1);
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
    result = static_cast<int>(length);
    break;
  }
  // GtkEntryBuffer overwrites the text it lets go of.
  gtk_entry_set_text(GTK_ENTRY(entry), "");
  if (confirm != nullptr) gtk_entry_set_text(GTK_ENTRY(confirm), "");
  gtk_widget_destroy(dialog);
  if (confirm != nullptr) g_object_unref(confirm);
  g_object_unref(entry);
  g_object_unref(dialog);
  return result;
}

}  // namespace ardo::browser
