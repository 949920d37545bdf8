/*
 * Asks the user for a key store password or token PIN in a modal GTK dialog and copies the answer
 * into the caller's buffer. The wording is worked out first, apart from any widget, from the
 * prompt's purpose and the outcome of the last try; the dialog is then built from those words and
 * run until the user cancels or gives an acceptable answer. Both entries are emptied before the
 * dialog is destroyed, whichever way it ended.
 */
#include "programs/ardo-browser/secret_prompt.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace ardo::browser {
namespace {

// Typed characters are hidden, and Return in the entry triggers the dialog's default button, which
// RunSecretPrompt sets to OK.
GtkWidget* PasswordEntry() {
  GtkWidget* entry = gtk_entry_new();
  gtk_entry_set_visibility(GTK_ENTRY(entry), FALSE);
  gtk_entry_set_input_purpose(GTK_ENTRY(entry), GTK_INPUT_PURPOSE_PASSWORD);
  gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
  return entry;
}

}  // namespace

// Picks the words by purpose, then changes them if the last try was wrong. For a token PIN with
// one try left, the title becomes "Wrong PIN: Token PIN" and the problem "That PIN is wrong (1 try
// left). Type it again:".
SecretPromptWords DescribeSecretPrompt(const std::string& origin,
                                       const ardo_secret_prompt& prompt) {
  const std::string site = "The site " + origin;
  SecretPromptWords words;
  const char* secret = "password";  // what a wrong try was
  switch (prompt.purpose) {
    case ARDO_SECRET_NEW_KEY_STORE:
      words = {"New Ardo key store",
               site + " wants to create your Ardo key store.\nChoose its password:", "",
               "the key store's password", true};
      break;
    case ARDO_SECRET_TOKEN_PIN:
      words = {"Token PIN", site + " asks for the PIN of the token that holds your keys:", "",
               "the token's PIN", false};
      secret = "PIN";
      break;
    case ARDO_SECRET_UNLOCK_KEY_STORE:
    // A purpose unknown to this switch gets the unlock wording, so the dialog never comes up
    // without a text.
    default:
      words = {"Ardo key store password",
               site + " asks for the password of your Ardo key store:", "",
               "the key store's password", false};
      break;
  }
  if (prompt.last_try_wrong != 0) {
    words.title = "Wrong " + std::string(secret) + ": " + words.title;
    words.problem = "That " + std::string(secret) + " is wrong";
    // A count of zero or less is left out of the message, which then only says that the try was
    // wrong.
    if (prompt.tries_left > 0) {
      words.problem += " (" + std::to_string(prompt.tries_left) +
                       (prompt.tries_left == 1 ? " try" : " tries") + " left)";
    }
    words.problem += ". Type it again:";
  }
  return words;
}

// Blocks in a nested main loop until the user answers, so other events of the browser are handled
// meanwhile. The result is a byte count without the NUL; 0 means an empty answer, which differs
// from -1 for a cancelled one.
int RunSecretPrompt(GtkWindow* parent, const std::string& origin, const ardo_secret_prompt& prompt,
                    char* buffer, size_t capacity) {
  // Without room for the final NUL nothing can be returned, and capacity - 1 below would wrap
  // around for 0.
  if (buffer == nullptr || capacity == 0) return -1;
  const SecretPromptWords words = DescribeSecretPrompt(origin, prompt);
  GtkWidget* dialog = gtk_dialog_new_with_buttons(
      words.title.c_str(), parent,
      static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), "_Cancel",
      GTK_RESPONSE_CANCEL, "_OK", GTK_RESPONSE_OK, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  gtk_widget_set_name(dialog, "ardo-key-store-prompt");

  GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
  gtk_container_set_border_width(GTK_CONTAINER(content), 12);
  gtk_box_set_spacing(GTK_BOX(content), 8);
  GtkWidget* label = gtk_label_new(words.headline.c_str());
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  // A long host name wraps instead of widening the dialog past the screen,
  // so its end (the part that names the site) always shows.
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
  gtk_box_pack_start(GTK_BOX(content), label, FALSE, FALSE, 0);
  // The path line is optional: a null or empty string adds no label.
  if (prompt.unlocks != nullptr && prompt.unlocks[0] != '\0') {
    GtkWidget* path = gtk_label_new(prompt.unlocks);
    gtk_label_set_xalign(GTK_LABEL(path), 0);
    gtk_label_set_selectable(GTK_LABEL(path), TRUE);
    gtk_style_context_add_class(gtk_widget_get_style_context(path), "dim-label");
    gtk_box_pack_start(GTK_BOX(content), path, FALSE, FALSE, 0);
  }
  GtkWidget* entry = PasswordEntry();
  gtk_box_pack_start(GTK_BOX(content), entry, FALSE, FALSE, 0);
  GtkWidget* confirm = nullptr;
  GtkWidget* problem = gtk_label_new(words.problem.c_str());
  gtk_label_set_xalign(GTK_LABEL(problem), 0);
  if (words.confirm) {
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
  g_object_ref(entry);
  if (confirm != nullptr) g_object_ref(confirm);

  int result = -1;
  for (;;) {
    // Cancel, closing the window and the dialog's destruction with its parent all give another
    // response than OK, so each leaves the result at -1.
    if (gtk_dialog_run(GTK_DIALOG(dialog)) != GTK_RESPONSE_OK) break;
    // This pointer belongs to the entry and holds only until its text changes, so the copy must
    // come before the entry is emptied.
    const char* text = gtk_entry_get_text(GTK_ENTRY(entry));
    if (confirm != nullptr && std::strcmp(text, gtk_entry_get_text(GTK_ENTRY(confirm))) != 0) {
      gtk_label_set_text(GTK_LABEL(problem), "The two passwords differ.");
      // Only the second entry is emptied: the user keeps the first text and repeats it.
      gtk_entry_set_text(GTK_ENTRY(confirm), "");
      continue;
    }
    // Longer text is cut to leave room for the NUL: with a capacity of 8, ten bytes typed give 7
    // bytes and a result of 7.
    size_t length = std::min(std::strlen(text), capacity - 1);
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
    result = static_cast<int>(length);
    break;
  }
  // GtkEntryBuffer overwrites the text it lets go of.
  gtk_entry_set_text(GTK_ENTRY(entry), "");
  if (confirm != nullptr) gtk_entry_set_text(GTK_ENTRY(confirm), "");
  // Our references keep the entries and the dialog alive past this call, even if the parent's
  // closing has already destroyed them; they are released only afterwards.
  gtk_widget_destroy(dialog);
  if (confirm != nullptr) g_object_unref(confirm);
  g_object_unref(entry);
  g_object_unref(dialog);
  return result;
}

}  // namespace ardo::browser
