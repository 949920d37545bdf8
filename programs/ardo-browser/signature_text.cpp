/*
 * Turns the bytes of a message into text that can be displayed without misleading the reader.
 * DescribeSignedMessage records length and digest, then tests for UTF-8: binary data gets a short
 * description, text goes through EscapeForDisplay. A text that begins with the confirmation header
 * and a hexadecimal nonce line also yields its payment, cut from the raw bytes and escaped
 * separately.
 */
#include "programs/ardo-browser/signature_text.h"

#include <glib.h>

#include <cstdio>

namespace ardo::browser {
namespace {

constexpr std::string_view kConfirmationHeader = "Ardo payment confirmation\nnonce ";

// Characters that change how the text around them reads without showing
// themselves: C1 controls, bidirectional marks and overrides, zero-width
// characters, line and paragraph separators, the byte-order mark.
bool IsHidingCharacter(gunichar c) {
  return (c >= 0x80 && c <= 0x9F) || c == 0x061C || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x2069) || c == 0xFEFF;
}

// "\xNN" for a byte, "\uNNNN" for a character.
std::string ByteEscape(unsigned byte) {
  char text[8];
  std::snprintf(text, sizeof text, "\\x%02X", byte);
  return text;
}
std::string CharacterEscape(unsigned character) {
  char text[12];
  std::snprintf(text, sizeof text, "\\u%04X", character);
  return text;
}

}  // namespace

// Walks the bytes once. ASCII is handled by the switch, longer sequences are decoded and checked,
// and a bad byte is escaped alone so that decoding resumes at the next one. Backslashes are
// doubled, so a typed \n cannot be mistaken for an escaped line feed.
std::string EscapeForDisplay(std::string_view text, bool keep_line_breaks) {
  std::string out;
  const char* cursor = text.data();
  const char* end = text.data() + text.size();
  while (cursor < end) {
    const auto byte = static_cast<unsigned char>(*cursor);
    if (byte < 0x80) {
      switch (byte) {
        case '\n':
          out += keep_line_breaks ? "\\n\n" : "\\n";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\\':
          out += "\\\\";
          break;
        default:
          if (byte < 0x20 || byte == 0x7F) {
            out += ByteEscape(byte);
          } else {
            out += static_cast<char>(byte);
          }
      }
      ++cursor;
      continue;
    }
    const gunichar c = g_utf8_get_char_validated(cursor, end - cursor);
    // GLib returns -1 for an invalid sequence and -2 for one cut off by the end of the text.
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
      out += ByteEscape(byte);
      ++cursor;
      continue;
    }
    // g_utf8_next_char's cast drops the const; its table gives the same step.
    const char* next = cursor + g_utf8_skip[byte];
    if (IsHidingCharacter(c)) {
      out += CharacterEscape(c);
    } else {
      out.append(cursor, next);
    }
    cursor = next;
  }
  return out;
}

SignatureText DescribeSignedMessage(std::span<const unsigned char> message) {
  SignatureText described;
  described.length = message.size();
  gchar* digest = g_compute_checksum_for_data(G_CHECKSUM_SHA256, message.data(), message.size());
  described.sha256_hex = digest != nullptr ? digest : "";
  g_free(digest);

  const std::string_view text(reinterpret_cast<const char*>(message.data()), message.size());
  // With an explicit length GLib also rejects zero bytes, so a message containing one is treated
  // as binary.
  described.is_text = g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
  if (!described.is_text) {
    described.shown = "binary data, " + std::to_string(message.size()) + " bytes";
    return described;
  }
  described.shown = EscapeForDisplay(text, true);
  if (text.starts_with(kConfirmationHeader)) {
    const std::string_view rest = text.substr(kConfirmationHeader.size());
    const std::size_t line_end = rest.find('\n');
    const std::string_view nonce = rest.substr(0, line_end);
    // For "0a1b2c\npay 5" line_end is 6: the nonce is the first six characters and the payment
    // starts at index 7. A missing line feed, an empty nonce or a non-hexadecimal character leaves
    // both fields unset.
    if (line_end != std::string_view::npos && !nonce.empty() &&
        nonce.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos) {
      described.nonce = std::string(nonce);
      // Nothing after the nonce line gives an empty payment, which still counts as present.
      described.payment = EscapeForDisplay(rest.substr(line_end + 1), false);
    }
  }
  return described;
}

}  // namespace ardo::browser
