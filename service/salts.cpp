#include "service/salts.h"

#include "service/unique_items.h"

namespace ardo::service {

std::string SaltIssuer::Issue() {
  return IssueUniqueItem(store_, [this] {
    Bytes salt = RandomBytes(kSaltLength);
    salt[0] = 16;
    std::string text = ToHex(salt);
    IssuedItem item{ItemKind::kSalt, text, "", {}, clock_() + lifetime_s_};
    return std::pair{std::move(text), std::move(item)};
  });
}

std::optional<Bytes> SaltIssuer::Consume(std::string_view salt_hex) {
  auto salt = FromHex(salt_hex);
  if (!salt || salt->size() != kSaltLength) return std::nullopt;
  if (!store_.ConsumeItem(ItemKind::kSalt, ToHex(*salt), clock_())) return std::nullopt;
  return salt;
}

}  // namespace ardo::service
