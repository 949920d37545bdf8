/*
 * Asks the user whether to sign a message and turns the answer into granted, declined or
 * unavailable. RunSignDialog refuses if a dialog is already marked open for the same window, then
 * builds the widgets from escaped text and waits in a nested main loop. Mapping the dialog starts
 * a timer whose callback makes Sign usable. Timer and signal handler share an Arming record on
 * RunSignDialog's stack, so both must be gone before it returns.
 */
#include "programs/ardo-browser/sign_dialog.h"

#include <string>

namespace ardo::browser {
namespace {

constexpr const char* kOpenKey = "ardo-sign-dialog-open";

// The window's "a dialog is open" mark (the process's, without a window),
// cleared when the dialog is done.
class OpenMark {
 public:
  explicit OpenMark(GtkWindow* window) : window_(window), windowless_(window == nullptr) {
    if (windowless_) {
      open_without_window_ = true;
      return;
    }
    g_object_set_data(G_OBJECT(window_), kOpenKey, GINT_TO_POINTER(1));
    // GObject sets window_ to null if the window is destroyed while the mark is held, so the
    // destructor can tell that there is nothing left to clear.
    g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
  }
  ~OpenMark() {
    if (windowless_) {
      open_without_window_ = false;
      return;
    }
    if (window_ == nullptr) return;
    // The weak pointer holds the address of window_, a member of this object: left registered, it
    // would later write to memory that is gone.
    g_object_remove_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
    g_object_set_data(G_OBJECT(window_), kOpenKey, nullptr);
  }
  // A copy would clear the mark a second time, and its own window_ would not be registered as a
  // weak pointer.
  OpenMark(const OpenMark&) = delete;
  OpenMark& operator=(const OpenMark&) = delete;
  static bool IsSet(GtkWindow* window) {
    return window == nullptr ? open_without_window_
                             : g_object_get_data(G_OBJECT(window), kOpenKey) != nullptr;
  }

 private:
  static inline bool open_without_window_ = false;
  GtkWindow* window_;
  // Kept apart from window_, which also becomes null when a real window dies: that case must not
  // clear the process-wide flag.
  bool windowless_;
};

GtkWidget* Label(const std::string& text, bool selectable = true) {
  GtkWidget* label = gtk_label_new(text.c_str());
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  // Breaks inside a word when it has to, so a long name without spaces still wraps.
  gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 70);
  gtk_label_set_selectable(GTK_LABEL(label), selectable);
  return label;
}

GtkWidget* Heading(const std::string& text) {
  GtkWidget* label = Label(text, false);
  // The text is escaped before it goes between the bold tags, so an ampersand or angle bracket in
  // a site's name is shown as typed and not read as markup.
  gchar* markup = g_markup_printf_escaped("<b>%s</b>", text.c_str());
  gtk_label_set_markup(GTK_LABEL(label), markup);
  g_free(markup);
  return label;
}

// The whole text, scrolled when long; never cut.
GtkWidget* ScrolledText(const std::string& text) {
  GtkWidget* view = gtk_text_view_new();
  gtk_text_view_set_editable(GTK_TEXT_VIEW(view), FALSE);
  gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(view), FALSE);
  gtk_text_view_set_monospace(GTK_TEXT_VIEW(view), TRUE);
  // Wrapping at any character goes with the missing horizontal scroll bar below: no part of a long
  // line ends up out of reach to the right.
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_CHAR);
  gtk_widget_set_can_focus(view, FALSE);
  gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), text.c_str(), -1);
  gtk_widget_set_name(view, "ardo-signed-message");
  GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER,
                                 GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scrolled), GTK_SHADOW_IN);
  gtk_widget_set_size_request(scrolled, 480, 160);
  gtk_container_add(GTK_CONTAINER(scrolled), view);
  return scrolled;
}

// Where the delay stands: source is the pending timer's id, 0 when there is none, and armed stays
// true once the delay has passed.
struct Arming {
  GtkWidget* sign = nullptr;
  guint source = 0;
  bool armed = false;
};

gboolean Arm(gpointer data) {
  auto* arming = static_cast<Arming*>(data);
  // Returning G_SOURCE_REMOVE ends this timer, so its id is forgotten first; RunSignDialog would
  // otherwise try to remove a source that no longer exists.
  arming->source = 0;
  arming->armed = true;
  gtk_widget_set_sensitive(arming->sign, TRUE);
  return G_SOURCE_REMOVE;
}

// The delay runs from the moment the dialog is on screen.
gboolean OnMapped(GtkWidget*, GdkEvent*, gpointer data) {
  auto* arming = static_cast<Arming*>(data);
  // A dialog can be mapped more than once. A repeat neither starts a second timer nor restarts the
  // delay.
  if (arming->source == 0 && !arming->armed) {
    arming->source = g_timeout_add(kArmDelayMs, Arm, arming);
  }
  return FALSE;
}

}  // namespace

ardo_approval RunSignDialog(GtkWindow* parent, const ardo_signature_request& request,
                            const SignatureText& message) {
  // Checked before the mark is set, or the dialog would find its own mark. The nested loop below
  // can bring in a second request while this one waits.
  if (OpenMark::IsSet(parent)) return ARDO_APPROVAL_UNAVAILABLE;
  OpenMark open(parent);

  // Without kept line breaks the origin stays on one line: a line feed in it shows as \n and
  // cannot start a new line in the dialog.
  const std::string origin = EscapeForDisplay(request.origin, false);
  const std::string title = "Ardo signature for " + origin;
  GtkWidget* dialog = gtk_dialog_new();
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_position(GTK_WINDOW(dialog),
                          parent != nullptr ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), parent == nullptr);
  gtk_widget_set_name(dialog, "ardo-sign-dialog");
  GtkWidget* cancel = gtk_dialog_add_button(GTK_DIALOG(dialog), "_Cancel", GTK_RESPONSE_CANCEL);
  GtkWidget* sign = gtk_dialog_add_button(GTK_DIALOG(dialog), "_Sign", GTK_RESPONSE_ACCEPT);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  // Return activates the focused button: never Sign.
  gtk_widget_set_can_focus(sign, FALSE);
  gtk_widget_set_sensitive(sign, FALSE);

  GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
  gtk_container_set_border_width(GTK_CONTAINER(content), 12);
  gtk_box_set_spacing(GTK_BOX(content), 8);
  auto add = [content](GtkWidget* widget) {
    gtk_box_pack_start(GTK_BOX(content), widget, FALSE, FALSE, 0);
  };
  add(Heading("The site " + origin + " asks you to sign with your certificate."));
  const std::string name = EscapeForDisplay(request.subject_common_name, false);
  add(Label("Certificate: " + (name.empty() ? std::string("(no name)") : name) + ", serial " +
            EscapeForDisplay(request.serial_number, false)));
  // The payment is shown in addition to the message, not instead of it: the whole signed text
  // still follows below.
  if (message.payment) {
    add(Heading("You confirm the payment:"));
    GtkWidget* payment = Label(*message.payment);
    gtk_widget_set_name(payment, "ardo-confirmed-payment");
    add(payment);
    add(Label("(confirmation " + message.nonce.value_or("") + ")"));
  }
  add(Label("What will be signed (" + std::to_string(message.length) + " bytes):", false));
  if (message.is_text) {
    GtkWidget* text = ScrolledText(message.shown);
    gtk_box_pack_start(GTK_BOX(content), text, TRUE, TRUE, 0);
  } else {
    add(Label(message.shown));
    add(Label("SHA-256: " + message.sha256_hex));
  }

  Arming arming{sign};
  g_signal_connect(dialog, "map-event", G_CALLBACK(OnMapped), &arming);
  gtk_widget_show_all(dialog);
  // Selectable labels can take the focus too, so Cancel is given it explicitly.
  gtk_widget_grab_focus(cancel);
  // The browser window may close while the dialog runs, destroying it with
  // its parent: our references keep both valid until we are done.
  g_object_ref(dialog);
  g_object_ref(sign);
  // If the dialog is destroyed during the run, GTK returns GTK_RESPONSE_NONE, which counts as
  // declined.
  const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  // Sign is insensitive until armed, so an early ACCEPT cannot come from it;
  // the check keeps the rule in one line all the same.
  const bool approved = response == GTK_RESPONSE_ACCEPT && arming.armed;
  // Cancelling 200 ms after mapping leaves the 500 ms timer pending; it would fire later and write
  // to an Arming that is gone.
  if (arming.source != 0) g_source_remove(arming.source);
  g_signal_handlers_disconnect_by_data(dialog, &arming);
  gtk_widget_destroy(dialog);
  g_object_unref(sign);
  g_object_unref(dialog);
  return approved ? ARDO_APPROVAL_GRANTED : ARDO_APPROVAL_DECLINED;
}

}  // namespace ardo::browser
