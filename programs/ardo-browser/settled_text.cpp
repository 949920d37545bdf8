/*
 * Compares a script name, exactly and with case, against the six methods gated on settled text;
 * other names, such as "GetInputInfo", give false.
 */
#include "programs/ardo-browser/settled_text.h"

#include <array>

namespace ardo::browser {

bool AnswersOnlySettledText(std::string_view script_name) {
  static constexpr std::array<std::string_view, 6> kGated = {"GetSha1Value",    "GetSha1Value2",
                                                             "GetSha1Value3",   "GetRsaPassword",
                                                             "GetRsaPassword2", "GetRsaPassword3"};
  for (std::string_view gated : kGated) {
    if (gated == script_name) return true;
  }
  return false;
}

}  // namespace ardo::browser
