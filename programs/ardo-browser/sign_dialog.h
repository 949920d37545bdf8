// The signature dialog: modal over the browser window, outside the page,
// naming the site (the origin this browser bound the element for), the
// certificate (its subject's common name and serial number) and what will be
// signed (signature_text.h). Cancel is the default: Return and Escape cancel,
// and so does closing the dialog. Sign takes a click or its mnemonic
// (Alt+S), and only once the dialog has been on screen for kArmDelayMs, so
// that a key or click meant for the page cannot approve it; the Sign button
// never takes the keyboard focus.
//
// While it is open the dialog holds the keyboard and the page gets no keys;
// when it closes the keyboard is back where it was (a modal dialog over the
// browser window, to its KeyboardOwner). One dialog at a time per window: a
// second request while one is open is answered ARDO_APPROVAL_UNAVAILABLE.
#pragma once

#include <gtk/gtk.h>

#include "host/abi/ardo_plugin.h"
#include "programs/ardo-browser/signature_text.h"

namespace ardo::browser {

inline constexpr unsigned kArmDelayMs = 500;

// Runs a nested main loop until the user answers; the page's call waits.
// Without a parent (a host with no window of its own) the dialog is a
// window of its own, and one at a time per process.
ardo_approval RunSignDialog(GtkWindow* parent, const ardo_signature_request& request,
                            const SignatureText& message);

}  // namespace ardo::browser
