// Session copies of stored private keys (see SessionKeyCopies).
#include <algorithm>
#include <cstdlib>
#include <set>

#include "platform/nss/nss_store_internal.h"

namespace ardo::nss {
namespace {

// Every live set of copies, so that the copies go at exit even when a store
// is never closed. The registry is made before its exit handler is
// registered, so the handler runs while the registry still lives.
class CopyRegistry {
 public:
  static CopyRegistry& Get() {
    static CopyRegistry* const registry = [] {
      auto* const made = new CopyRegistry;  // lives to the end of the process
      std::atexit([] { Get().DropAll(); });
      return made;
    }();
    return *registry;
  }

  void Add(SessionKeyCopies* copies) {
    const std::lock_guard lock(m_mutex);
    m_live.insert(copies);
  }
  void Remove(SessionKeyCopies* copies) {
    const std::lock_guard lock(m_mutex);
    m_live.erase(copies);
  }

 private:
  void DropAll() {
    const std::lock_guard lock(m_mutex);
    for (SessionKeyCopies* copies : m_live) copies->DropAll();
  }

  std::mutex m_mutex;
  std::set<SessionKeyCopies*> m_live;
};

void DestroyPrivateKey(SECKEYPrivateKey* key) { SECKEY_DestroyPrivateKey(key); }

}  // namespace

SessionKeyCopies::SessionKeyCopies() { CopyRegistry::Get().Add(this); }

SessionKeyCopies::~SessionKeyCopies() {
  CopyRegistry::Get().Remove(this);
  DropAll();
}

SharedPrivateKey SessionKeyCopies::Existing(CK_OBJECT_HANDLE stored,
                                            std::span<const unsigned char> key_id) const {
  const std::lock_guard lock(m_mutex);
  const auto found = m_copies.find(stored);
  if (found == m_copies.end() || key_id.empty() ||
      !std::equal(found->second.key_id.begin(), found->second.key_id.end(), key_id.begin(),
                  key_id.end())) {
    return nullptr;
  }
  return found->second.key;
}

SharedPrivateKey SessionKeyCopies::For(SECKEYPrivateKey& stored,
                                       std::span<const unsigned char> key_id) {
  if (SharedPrivateKey existing = Existing(stored.pkcs11ID, key_id); existing) return existing;
  // One read of the stored key, decrypted into a session object.
  SECKEYPrivateKey* made = nullptr;
  RetryWhileBusy([&] {
    made = stored.pkcs11IsTemp ? SECKEY_CopyPrivateKey(&stored)
                               : PK11_CopyTokenPrivKeyToSessionPrivKey(stored.pkcs11Slot, &stored);
    return made != nullptr;
  });
  if (made == nullptr) return nullptr;
  SharedPrivateKey copy(made, DestroyPrivateKey);
  // A stored key without an ID is copied for each use and never kept.
  if (key_id.empty() || stored.pkcs11IsTemp) return copy;
  const std::lock_guard lock(m_mutex);
  m_copies[stored.pkcs11ID] = Copy{Bytes(key_id.begin(), key_id.end()), copy};
  return copy;
}

void SessionKeyCopies::Keep(CK_OBJECT_HANDLE stored, Bytes key_id, UniquePrivateKey session_key) {
  if (key_id.empty() || !session_key) return;
  const std::lock_guard lock(m_mutex);
  m_copies[stored] =
      Copy{std::move(key_id), SharedPrivateKey(session_key.release(), DestroyPrivateKey)};
}

void SessionKeyCopies::Drop(CK_OBJECT_HANDLE stored) {
  SharedPrivateKey dropped;  // destroyed outside the lock
  const std::lock_guard lock(m_mutex);
  const auto found = m_copies.find(stored);
  if (found == m_copies.end()) return;
  dropped = std::move(found->second.key);
  m_copies.erase(found);
}

void SessionKeyCopies::DropAll() {
  std::map<CK_OBJECT_HANDLE, Copy> dropped;
  const std::lock_guard lock(m_mutex);
  dropped.swap(m_copies);
}

std::size_t SessionKeyCopies::size() const {
  const std::lock_guard lock(m_mutex);
  return m_copies.size();
}

}  // namespace ardo::nss
