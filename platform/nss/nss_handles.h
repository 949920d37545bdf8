// Owners for the NSS objects this library holds, declared once. Internal to
// platform/nss: nothing outside this folder includes an NSS header, but for
// the benchmark that times NSS's own calls beside it
// (bench/certificate/nss_peer.cpp).
#pragma once

#include <cert.h>
#include <keyhi.h>
#include <nss.h>
#include <pk11pub.h>
#include <pkcs11.h>
#include <secitem.h>

#include <memory>

namespace ardo::nss {

template <auto Release>
struct NssDeleter {
  template <typename T>
  void operator()(T* object) const noexcept {
    Release(object);
  }
};

template <typename T, auto Release>
using NssUnique = std::unique_ptr<T, NssDeleter<Release>>;

inline void DestroyDigestContext(PK11Context* context) { PK11_DestroyContext(context, PR_TRUE); }
inline void FreeSecItem(SECItem* item) { SECITEM_FreeItem(item, PR_TRUE); }
inline void FreeArena(PLArenaPool* arena) { PORT_FreeArena(arena, PR_FALSE); }
inline void ShutdownInitContext(NSSInitContext* context) { NSS_ShutdownContext(context); }
// A slot from SECMOD_OpenUserDB: the database is closed, then the slot freed.
inline void CloseUserDatabase(PK11SlotInfo* slot) {
  SECMOD_CloseUserDB(slot);
  PK11_FreeSlot(slot);
}

using UniqueCertificate = NssUnique<CERTCertificate, CERT_DestroyCertificate>;
using UniqueCertificateList = NssUnique<CERTCertList, CERT_DestroyCertList>;
using UniquePublicKey = NssUnique<SECKEYPublicKey, SECKEY_DestroyPublicKey>;
using UniquePrivateKey = NssUnique<SECKEYPrivateKey, SECKEY_DestroyPrivateKey>;
using UniquePublicKeyList = NssUnique<SECKEYPublicKeyList, SECKEY_DestroyPublicKeyList>;
using UniquePrivateKeyList = NssUnique<SECKEYPrivateKeyList, SECKEY_DestroyPrivateKeyList>;
using UniqueDigestContext = NssUnique<PK11Context, DestroyDigestContext>;
using UniqueSecItem = NssUnique<SECItem, FreeSecItem>;
using UniqueArena = NssUnique<PLArenaPool, FreeArena>;
using UniqueInitContext = NssUnique<NSSInitContext, ShutdownInitContext>;
using UniqueUserDatabaseSlot = NssUnique<PK11SlotInfo, CloseUserDatabase>;
using UniqueSlot = NssUnique<PK11SlotInfo, PK11_FreeSlot>;
// The head of a list from PK11_FindGenericObjects: the whole list goes with it.
using UniqueGenericObjects = NssUnique<PK11GenericObject, PK11_DestroyGenericObjects>;

// The bytes of an item NSS filled in (PK11_ReadRawAttribute): the data is
// freed with the holder, the SECItem itself lives on the stack.
class OwnedItemData {
 public:
  OwnedItemData() = default;
  ~OwnedItemData() { SECITEM_FreeItem(&m_item, PR_FALSE); }
  OwnedItemData(const OwnedItemData&) = delete;
  OwnedItemData& operator=(const OwnedItemData&) = delete;
  SECItem* get() noexcept { return &m_item; }
  const SECItem& item() const noexcept { return m_item; }

 private:
  SECItem m_item{siBuffer, nullptr, 0};
};

}  // namespace ardo::nss
