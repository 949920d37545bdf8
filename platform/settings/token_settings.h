// The per-user token setting: a small file, token.conf, in the user's
// configuration folder ($XDG_CONFIG_HOME/ardo, or ~/.config/ardo), that names
// a PKCS #11 module and one of its tokens. Without the file the certificate
// plug-in keeps its keys in its own software store. Pages cannot reach it:
// only the user (or their administrator) writes files there. See
// docs/tokens.md.
//
//   # comment lines and blank lines are ignored
//   module = /usr/lib/x86_64-linux-gnu/opensc-pkcs11.so
//   token-label = My bank card        (or: token-serial = 0123456789abcdef)
#pragma once

#include <string>
#include <string_view>

namespace ardo::settings {

struct TokenSettings {
  std::string module_path;   // absolute path of the PKCS #11 module
  std::string token_label;   // the token's label, or empty when chosen by serial
  std::string token_serial;  // the token's serial number, or empty when chosen by label
};

enum class TokenSettingsStatus {
  kNone,    // no setting file: the software store
  kOk,      // a usable setting
  kInvalid  // a file that cannot be used (problem says why): no store at all
};

struct TokenSettingsResult {
  TokenSettingsStatus status = TokenSettingsStatus::kNone;
  TokenSettings settings;
  std::string file;     // the file read (or looked for)
  std::string problem;  // for kInvalid, one line for the log
};

// Where the setting file is looked for, from XDG_CONFIG_HOME (when absolute)
// or HOME; empty when neither gives an absolute folder.
std::string TokenSettingsPath();

// Reads the setting at TokenSettingsPath().
TokenSettingsResult ReadTokenSettings();
// Reads the setting file at path. A file that is not a regular file owned by
// the user, that others may write, that is larger than 4 KiB, or whose
// content is not one module and one token choice is kInvalid.
TokenSettingsResult ReadTokenSettingsFile(const std::string& path);

// True when text may stand inside a quoted value of an NSS module
// specification: not empty, at most max_length bytes, no quote, backslash or
// control character.
bool IsQuotableSpecificationText(std::string_view text, std::size_t max_length);

// "token 'LABEL' (module PATH)" or "token with serial number S (module PATH)".
std::string DescribeToken(const TokenSettings& settings);

// For --version: which key store the user's setting chooses.
std::string KeyStoreLine();

}  // namespace ardo::settings
