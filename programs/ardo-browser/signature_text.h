// What the signature dialog shows of a message, worked out once from its
// bytes: UTF-8 text with every character that could hide or fake what is
// shown written as an escape, or, for anything else, its length and SHA-256.
// The service's payment confirmation ("Ardo payment confirmation", its nonce,
// the payment) is recognised, so that the payment can be shown plainly.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ardo::browser {

struct SignatureText {
  bool is_text = false;
  // Text: the whole message escaped (line feeds kept as breaks after their
  // "\n"); binary: "binary data, N bytes".
  std::string shown;
  std::size_t length = 0;
  std::string sha256_hex;  // lower-case, of the bytes as signed
  // The service's confirmation text: its payment and nonce, escaped on one line.
  std::optional<std::string> payment;
  std::optional<std::string> nonce;
};

SignatureText DescribeSignedMessage(std::span<const unsigned char> message);

// UTF-8 text for a label: control characters, backslashes, bidirectional and
// invisible formatting characters as escapes (\n, \t, \r, \\, \xNN, \uNNNN);
// with keep_line_breaks, each "\n" is followed by a real line break. Bytes
// that are not UTF-8 come out as \xNN.
std::string EscapeForDisplay(std::string_view text, bool keep_line_breaks);

}  // namespace ardo::browser
