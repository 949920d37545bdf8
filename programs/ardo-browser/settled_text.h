// The password box's text is "settled" when the user has finished with it:
// since its last change the user released Return in the box, or moved the
// keyboard away from it (a click elsewhere, Tab). Only settled text is
// digested or enveloped for the page: a page that polls while the user types
// would otherwise learn the password one character at a time.
#pragma once

#include <string_view>

namespace ardo::browser {

// The password plug-in's methods (script names) that reveal something of the
// text beyond its length and classes: answered "" while the text is not settled.
bool AnswersOnlySettledText(std::string_view script_name);

}  // namespace ardo::browser
