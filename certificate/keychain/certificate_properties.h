// Certificates from PEM text and single properties of a certificate: its
// serial number (as its store keeps it) or one attribute of its issuer or
// subject name.
#pragma once

#include "certificate/keychain/cssm_types.h"
#include "certificate/keychain/key_store.h"

// Fixed buffers of createSecCertificate: the Base64 body without whitespace
// (at most 8,203 characters and a NUL) and the decoded certificate.
inline constexpr int kCertificateTextBufferBytes = 8204;
inline constexpr int kCertificateDerBufferBytes = 8196;

// 0 when equal; -1 when either record is absent (null, or a null pointer with
// a non-zero count); -2 for different counts; -3 for different bytes.
int compareOids(const CSSM_OID* first, const CSSM_OID* second);

// Makes a certificate from PEM text: the Base64 body between the line holding
// "BEGIN CERTIFICATE" and the line holding "END CERTIFICATE"; CR, LF, TAB and
// SPACE are dropped, so LF or CR LF line ends and indented lines both parse.
// The certificate is parsed, not stored; on 0 the caller owns *certificate.
//   -1 no begin marker (or null text)     -2 the begin marker's line has no end
//   -3 no end marker after the begin line -4 no body line before the end line
//   -5 the body is not Base64, or is longer than 8,203 characters
//   -6 the bytes are not an X.509 certificate in DER
// On failure *certificate is left as it was.
int createSecCertificate(const char* pem_text, SecCertificateRef* certificate);

// Reads one property into buffer; *length holds the capacity on entry and the
// byte count written on 0. No terminator is written.
// CSSMOID_SerialNumber: the serial number as the certificate's store item
// keeps it, least significant byte first; -200 for a certificate that is not
// an item of a store. Any other type: the first attribute of that type in the
// issuer's name, else in the subject's, as its raw content bytes.
//   -2 the value is longer than the capacity (nothing copied)
//   -1 neither name has an attribute of that type
int getCertificateProperity(SecCertificateRef certificate, const CSSM_OID* type,
                            unsigned char* buffer, int* length);
