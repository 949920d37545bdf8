/*
 * Issues random session tokens and resolves them to users; both paths hash the token the same way,
 * so the digest is the lookup key.
 */
#include "service/sessions.h"

#include <openssl/sha.h>

#include "service/unique_items.h"

namespace ardo::service {
namespace {
std::string TokenDigest(std::string_view token) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(token.data()), token.size(), digest);
  return ToHex(digest, sizeof digest);
}
}  // namespace

std::string OpenSession(Store& store, std::string_view user, std::int64_t expires_at) {
  return IssueUniqueItem(store, [&] {
    // 32 bytes become 64 hex characters, within the 128 that SessionUser accepts.
    std::string token = ToHex(RandomBytes(32));
    IssuedItem item{ItemKind::kSession, TokenDigest(token), std::string(user), {}, expires_at};
    return std::pair{std::move(token), std::move(item)};
  });
}

std::optional<std::string> SessionUser(Store& store, std::string_view token, std::int64_t now) {
  if (token.empty() || token.size() > 128) return std::nullopt;
  // Looked up, not consumed, so a token works repeatedly until now reaches expires_at.
  auto item = store.FindItem(ItemKind::kSession, TokenDigest(token), now);
  if (!item) return std::nullopt;
  return item->user;
}

}  // namespace ardo::service
