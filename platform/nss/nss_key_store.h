// The key store on Mozilla NSS. A store is an NSS sql: database directory
// (cert9.db, key4.db) at the store's path, opened as a user database in an
// NSS context of its own, so that another NSS user in the process is not
// disturbed. The store's password protects the private keys, which NSS keeps
// encrypted; the host's prompt is asked for it when a store is created and
// when a private key is first used while the store is locked. When the
// user's token.conf names a PKCS #11 token (docs/tokens.md), the key pairs
// and user certificates live on that token instead, and its PIN is asked.
//
// Search order (stable, whatever NSS's cache holds):
//  - certificates: ascending byte order of their DER encoding;
//  - private keys: ascending byte order of their NSS key ID (CKA_ID, the
//    SHA-1 of the RSA modulus), then of their label;
//  - public keys: ascending byte order of their raw RSAPublicKey bytes, then
//    of their label.
// Every listing reads the store afresh. A listed key answers its label from
// the listing (read with its sort key) until the label is written through it.
// Searches narrowed by a hint (CopyCandidates) keep this order; see
// docs/key-store.md for what each narrows and for the session copies of
// private keys.
#pragma once

#include <memory>

#include "certificate/keychain/key_store.h"

namespace ardo::nss {

std::shared_ptr<keychain::KeyStoreServices> MakeNssKeyStoreServices();

}  // namespace ardo::nss
