/*
 * Runs certificate and key operations directly through NSS on one store and reports each as plain
 * success or failure. The constructor opens an NSS context, then the store as a slot, logs in and
 * decodes the development root; a failure on the way leaves a handle empty, which ok() reports.
 * Lookup by serial, signing and deletion combine the root's subject name with a serial number, so
 * ok() must be true before they are called. Import and Request write to the slot, and what they
 * add stays in the store.
 */
#include "bench/certificate/nss_peer.h"

#include <cryptohi.h>
#include <secmod.h>
#include <secoid.h>

#include <array>
#include <vector>

#include "platform/nss/nss_handles.h"
#include "tests/keychain/test_ca.h"

namespace ardo::bench {

using nss::UniqueArena;
using nss::UniqueCertificate;
using nss::UniquePrivateKey;
using nss::UniquePublicKey;

// Members are destroyed in reverse order, so the root and the slot are released while the context
// is still open.
struct NssPeer::State {
  nss::UniqueInitContext context;
  nss::UniqueUserDatabaseSlot slot;
  UniqueCertificate root;
};

namespace {

// Gives the content bytes of a DER INTEGER, without tag and length: big-endian and as short as
// possible. Serial 1000005 becomes 0F 42 45.
std::vector<unsigned char> SerialContent(std::uint64_t serial) {
  std::vector<unsigned char> content;
  for (int shift = 56; shift >= 0; shift -= 8) {
    const auto byte = static_cast<unsigned char>(serial >> shift);
    // Leading zero bytes are dropped, but the last byte is kept, so serial 0 gives one zero byte
    // and content is never empty below.
    if (content.empty() && byte == 0 && shift != 0) continue;
    content.push_back(byte);
  }
  // DER integers are signed, so a set top bit would read as negative. Serial 10000050 is 98 96 B2
  // and becomes 00 98 96 B2.
  if (content[0] & 0x80) content.insert(content.begin(), 0);
  return content;
}

}  // namespace

NssPeer::NssPeer(const std::string& path, const std::string& password)
    : m_state(std::make_unique<State>()) {
  // The context itself opens no certificate or module database; the store is added afterwards as a
  // slot of its own. The PK11 reload and no-finalize flags let it share the process with other
  // users of NSS.
  constexpr PRUint32 kFlags = NSS_INIT_NOCERTDB | NSS_INIT_NOMODDB | NSS_INIT_NOROOTINIT |
                              NSS_INIT_FORCEOPEN | NSS_INIT_PK11RELOAD | NSS_INIT_NOPK11FINALIZE |
                              NSS_INIT_PK11THREADSAFE;
  m_state->context.reset(NSS_InitContext("", "", "", "", nullptr, kFlags));
  if (!m_state->context) return;
  const std::string specification =
      "configdir='sql:" + path + "' tokenDescription='Benchmark peer'";
  m_state->slot.reset(SECMOD_OpenUserDB(specification.c_str()));
  if (!m_state->slot) return;
  // A refused password empties the slot again, so that ok() reports a failed login in the same way
  // as a store that did not open.
  if (PK11_NeedLogin(m_state->slot.get()) &&
      PK11_CheckUserPassword(m_state->slot.get(), password.c_str()) != SECSuccess) {
    m_state->slot.reset();
    return;
  }
  // The decoder takes a pointer to non-const characters, hence a local copy of the PEM text.
  std::string root = testing::TestCa::DevelopmentRoot().CertificatePem();
  m_state->root.reset(CERT_DecodeCertFromPackage(root.data(), static_cast<int>(root.size())));
}

NssPeer::~NssPeer() = default;

bool NssPeer::ok() const { return m_state->slot && m_state->root; }

namespace {

// Issuer and serial number together identify a certificate. The issuer is the root's encoded
// subject, so only certificates issued under that name can be found; the result is empty if there
// is none.
UniqueCertificate FindCertificate(CERTCertificate& root, std::uint64_t serial) {
  std::vector<unsigned char> content = SerialContent(serial);
  CERTIssuerAndSN issuer_and_serial{};
  issuer_and_serial.derIssuer = root.derSubject;
  issuer_and_serial.serialNumber =
      SECItem{siBuffer, content.data(), static_cast<unsigned int>(content.size())};
  PK11SlotInfo* found_in = nullptr;
  UniqueCertificate found(PK11_FindCertByIssuerAndSN(&found_in, &issuer_and_serial, nullptr));
  // The search also hands back a reference to the slot where it found the certificate; it is not
  // needed here and has to be released.
  if (found_in != nullptr) PK11_FreeSlot(found_in);
  return found;
}

}  // namespace

bool NssPeer::HasCertificate(std::uint64_t serial) {
  return FindCertificate(*m_state->root, serial) != nullptr;
}

bool NssPeer::FindByEmail(const std::string& email) {
  // NSS has no search by a name's attribute: its certificate list of the
  // store, compared by the e-mail address NSS reads from each certificate.
  // (PK11_FindCertsFromEmailAddress visits every token of the process and
  // took seconds here.)
  const nss::UniqueCertificateList list(PK11_ListCertsInSlot(m_state->slot.get()));
  if (!list) return false;
  // Stops at the first match, while an unknown address costs a walk through the whole list.
  // Certificates without an address have a null emailAddr and are passed over.
  for (CERTCertListNode* node = CERT_LIST_HEAD(list.get()); !CERT_LIST_END(node, list.get());
       node = CERT_LIST_NEXT(node)) {
    if (node->cert->emailAddr != nullptr && email == node->cert->emailAddr) return true;
  }
  return false;
}

bool NssPeer::Sign(std::uint64_t serial, const std::string& message) {
  const UniqueCertificate certificate = FindCertificate(*m_state->root, serial);
  if (!certificate) return false;
  const UniquePrivateKey key(PK11_FindKeyByAnyCert(certificate.get(), nullptr));
  if (!key) return false;
  constexpr std::array<unsigned char, 15> kPrefix{0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E,
                                                  0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};
  // PK11_Sign pads its input but does not hash it, so the block is put together here: 15 prefix
  // bytes and the 20 bytes of the SHA-1 digest make 35.
  std::array<unsigned char, 35> digest_info{};
  std::copy(kPrefix.begin(), kPrefix.end(), digest_info.begin());
  if (PK11_HashBuf(SEC_OID_SHA1, digest_info.data() + kPrefix.size(),
                   reinterpret_cast<const unsigned char*>(message.data()),
                   static_cast<PRInt32>(message.size())) != SECSuccess) {
    return false;
  }
  // The item's length tells PK11_Sign how much room it has: 128 bytes for a 1024-bit key. The
  // array holds signatures of keys up to 4096 bits.
  std::array<unsigned char, 512> signature{};
  SECItem signature_item{siBuffer, signature.data(),
                         static_cast<unsigned int>(PK11_SignatureLen(key.get()))};
  SECItem digest_item{siBuffer, digest_info.data(), static_cast<unsigned int>(digest_info.size())};
  return PK11_Sign(key.get(), &signature_item, &digest_item) == SECSuccess;
}

bool NssPeer::Import(const std::string& pem) {
  std::string text = pem;
  const UniqueCertificate certificate(
      CERT_DecodeCertFromPackage(text.data(), static_cast<int>(text.size())));
  if (!certificate) return false;
  return PK11_ImportCert(m_state->slot.get(), certificate.get(), CK_INVALID_HANDLE, "Peer import",
                         PR_FALSE) == SECSuccess;
}

bool NssPeer::Delete(std::uint64_t serial) {
  const UniqueCertificate certificate = FindCertificate(*m_state->root, serial);
  return certificate && PK11_DeleteTokenCertAndKey(certificate.get(), nullptr) == SECSuccess;
}

bool NssPeer::Request() {
  PK11RSAGenParams parameters{1024, 65537};
  SECKEYPublicKey* public_key = nullptr;
  // The first PR_TRUE makes the pair permanent, so every successful generation leaves a key pair
  // in the store even after both handles are gone.
  const UniquePrivateKey private_key(PK11_GenerateKeyPair(m_state->slot.get(),
                                                          CKM_RSA_PKCS_KEY_PAIR_GEN, &parameters,
                                                          &public_key, PR_TRUE, PR_TRUE, nullptr));
  const UniquePublicKey public_owner(public_key);
  if (!private_key || !public_owner) return false;
  if (PK11_SetPrivateKeyNickname(private_key.get(), "peer request") != SECSuccess) return false;
  // The name, the key info and the request are raw pointers released by hand below, so nothing
  // from here on may return early.
  CERTName* const name = CERT_AsciiToName("CN=ARDOUSER, O=OFFICE, C=CN");
  CERTSubjectPublicKeyInfo* const info = SECKEY_CreateSubjectPublicKeyInfo(public_owner.get());
  CERTCertificateRequest* const request =
      name && info ? CERT_CreateCertificateRequest(name, info, nullptr) : nullptr;
  bool made = false;
  if (request != nullptr) {
    // The arena owns the bytes of both the encoded and the signed request; they are freed together
    // when this block ends, and only the success flag outlives them.
    const UniqueArena arena(PORT_NewArena(DER_DEFAULT_CHUNKSIZE));
    SECItem encoded{siBuffer, nullptr, 0};
    SECItem signed_request{siBuffer, nullptr, 0};
    made =
        arena &&
        SEC_ASN1EncodeItem(arena.get(), &encoded, request,
                           SEC_ASN1_GET(CERT_CertificateRequestTemplate)) != nullptr &&
        SEC_DerSignData(arena.get(), &signed_request, encoded.data, static_cast<int>(encoded.len),
                        private_key.get(), SEC_OID_PKCS1_SHA256_WITH_RSA_ENCRYPTION) == SECSuccess;
    CERT_DestroyCertificateRequest(request);
  }
  if (info != nullptr) SECKEY_DestroySubjectPublicKeyInfo(info);
  if (name != nullptr) CERT_DestroyName(name);
  return made;
}

}  // namespace ardo::bench
