// The common name of a certificate's subject as UTF-8 text, for people: the
// approval dialog names the certificate that signs.
#pragma once

#include <string>

#include "certificate/keychain/key_store.h"

namespace ardo::certificate {

// The first CN of the subject (never the issuer's), converted from its
// string type (UTF8String, PrintableString, IA5String, T61String as Latin-1,
// BMPString, UniversalString); a code unit that is not a character becomes
// U+FFFD. "" when the subject has no CN.
std::string SubjectCommonName(const keychain::KeyStoreCertificate& certificate);

}  // namespace ardo::certificate
