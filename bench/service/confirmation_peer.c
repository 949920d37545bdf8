/* What a small C program does to verify a confirmation, with the statements
   prepared once and each certificate parsed (and checked against the root)
   once, the way such a program would keep them. */
#include "confirmation_peer.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

enum {
  kNonceKind = 3 /* a confirmation nonce in issued_items */,
  kSlots = 64,
  kSignedLength = 136
};

typedef struct {
  uint64_t serial;
  char* pem;
  X509* certificate;
} KeptCertificate;

struct ConfirmationPeer {
  sqlite3* database;
  sqlite3_stmt* spend;
  sqlite3_stmt* find;
  X509_STORE* roots;
  KeptCertificate kept[kSlots];
};

ConfirmationPeer* confirmation_peer_open(const char* store_path, const char* root_pem_path) {
  ConfirmationPeer* peer = calloc(1, sizeof *peer);
  if (peer == NULL) return NULL;
  if (sqlite3_open_v2(store_path, &peer->database, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                      NULL) != SQLITE_OK ||
      sqlite3_busy_timeout(peer->database, 5000) != SQLITE_OK ||
      sqlite3_exec(peer->database, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", NULL,
                   NULL, NULL) != SQLITE_OK ||
      sqlite3_prepare_v2(peer->database,
                         "DELETE FROM issued_items WHERE kind = ?1 AND value = ?2 AND "
                         "expires_at > ?3 RETURNING user, payload",
                         -1, &peer->spend, NULL) != SQLITE_OK ||
      sqlite3_prepare_v2(peer->database,
                         "SELECT user, certificate_pem, state FROM certificates WHERE serial = ?1",
                         -1, &peer->find, NULL) != SQLITE_OK) {
    confirmation_peer_close(peer);
    return NULL;
  }
  peer->roots = X509_STORE_new();
  if (peer->roots == NULL || X509_STORE_load_file(peer->roots, root_pem_path) != 1) {
    confirmation_peer_close(peer);
    return NULL;
  }
  return peer;
}

void confirmation_peer_close(ConfirmationPeer* peer) {
  if (peer == NULL) return;
  for (int i = 0; i < kSlots; ++i) {
    free(peer->kept[i].pem);
    X509_free(peer->kept[i].certificate);
  }
  X509_STORE_free(peer->roots);
  sqlite3_finalize(peer->spend);
  sqlite3_finalize(peer->find);
  sqlite3_close(peer->database);
  free(peer);
}

/* The certificate `pem` holds, parsed and checked against the root on its
   first use; NULL when it holds none or does not chain to the root. */
static X509* KeptCertificateFor(ConfirmationPeer* peer, uint64_t serial, const char* pem) {
  KeptCertificate* slot = &peer->kept[serial % kSlots];
  if (slot->certificate != NULL && slot->serial == serial && strcmp(slot->pem, pem) == 0) {
    return slot->certificate;
  }
  BIO* bio = BIO_new_mem_buf(pem, -1);
  X509* certificate = bio ? PEM_read_bio_X509(bio, NULL, NULL, NULL) : NULL;
  BIO_free(bio);
  if (certificate == NULL) return NULL;
  X509_STORE_CTX* context = X509_STORE_CTX_new();
  const int chains = context != NULL &&
                     X509_STORE_CTX_init(context, peer->roots, certificate, NULL) == 1 &&
                     X509_verify_cert(context) == 1;
  X509_STORE_CTX_free(context);
  if (!chains) {
    X509_free(certificate);
    return NULL;
  }
  free(slot->pem);
  X509_free(slot->certificate);
  slot->serial = serial;
  slot->pem = strdup(pem);
  slot->certificate = certificate;
  return certificate;
}

int confirmation_peer_confirm(ConfirmationPeer* peer, const char* nonce,
                              const char* signature_base64, int64_t now) {
  int confirmed = 0;
  char user[256] = "";
  unsigned char payload[512];
  int payload_length = -1;

  sqlite3_bind_int(peer->spend, 1, kNonceKind);
  sqlite3_bind_text(peer->spend, 2, nonce, -1, SQLITE_STATIC);
  sqlite3_bind_int64(peer->spend, 3, now);
  if (sqlite3_step(peer->spend) == SQLITE_ROW) {
    const int user_length = sqlite3_column_bytes(peer->spend, 0);
    payload_length = sqlite3_column_bytes(peer->spend, 1);
    if (user_length >= (int)sizeof user || payload_length > (int)sizeof payload) {
      payload_length = -1;
    } else {
      memcpy(user, sqlite3_column_text(peer->spend, 0), (size_t)user_length);
      user[user_length] = '\0';
      if (payload_length > 0) {
        memcpy(payload, sqlite3_column_blob(peer->spend, 1), (size_t)payload_length);
      }
    }
    while (sqlite3_step(peer->spend) == SQLITE_ROW) {
    }
  }
  sqlite3_reset(peer->spend);
  if (payload_length < 0) return 0;

  const size_t text_length = strlen(signature_base64);
  unsigned char decoded[kSignedLength + 3];
  if (text_length != 184 /* Base64 of 136 bytes */) return 0;
  if (EVP_DecodeBlock(decoded, (const unsigned char*)signature_base64, (int)text_length) !=
      kSignedLength + 2) {
    return 0;
  }
  uint64_t serial = 0;
  for (int i = 0; i < 8; ++i) serial = (serial << 8) | decoded[i];

  char serial_text[24];
  snprintf(serial_text, sizeof serial_text, "%llu", (unsigned long long)serial);
  sqlite3_bind_text(peer->find, 1, serial_text, -1, SQLITE_STATIC);
  if (sqlite3_step(peer->find) == SQLITE_ROW &&
      strcmp((const char*)sqlite3_column_text(peer->find, 0), user) == 0 &&
      sqlite3_column_int(peer->find, 2) == 0) {
    X509* certificate =
        KeptCertificateFor(peer, serial, (const char*)sqlite3_column_text(peer->find, 1));
    time_t when = (time_t)now;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    confirmed =
        certificate != NULL && context != NULL &&
        X509_cmp_time(X509_get0_notAfter(certificate), &when) > 0 &&
        EVP_DigestVerifyInit(context, NULL, EVP_sha1(), NULL, X509_get0_pubkey(certificate)) == 1 &&
        EVP_DigestVerify(context, decoded + 8, 128, payload, (size_t)payload_length) == 1;
    EVP_MD_CTX_free(context);
  }
  sqlite3_reset(peer->find);
  return confirmed;
}
