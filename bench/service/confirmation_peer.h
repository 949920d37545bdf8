/* A confirmation verified by a small C program on the service's store: the
   peer of the service's verify route in ardo_confirmation_verify_bench. */
#ifndef ARDO_BENCH_SERVICE_CONFIRMATION_PEER_H
#define ARDO_BENCH_SERVICE_CONFIRMATION_PEER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ConfirmationPeer ConfirmationPeer;

/* Opens its own connection to the store at `store_path` and trusts the root
   certificate at `root_pem_path`; NULL on failure. */
ConfirmationPeer* confirmation_peer_open(const char* store_path, const char* root_pem_path);
void confirmation_peer_close(ConfirmationPeer* peer);

/* Spends `nonce` (its nonce row), then checks the Base64 text of the
   certificate's 8-byte serial and its 128-byte SHA-1/RSA signature of the
   nonce's payload: the record belongs to the nonce's user and is not revoked,
   the certificate chains to the root and is not expired, the signature
   verifies. 1 when confirmed, 0 otherwise. */
int confirmation_peer_confirm(ConfirmationPeer* peer, const char* nonce,
                              const char* signature_base64, int64_t now);

#ifdef __cplusplus
}
#endif

#endif
