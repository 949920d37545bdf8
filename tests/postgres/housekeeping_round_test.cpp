// A round of the service's housekeeping on PostgreSQL, where removing
// expired items fails for real (the role may not delete them): the login
// throttle's forgotten counts are removed all the same.
#include <gtest/gtest.h>

#include <unistd.h>

#include "programs/ardo-service/service_core.h"
#include "service/login_throttle.h"
#include "service/postgres/postgres_store.h"
#include "tests/postgres/postgres_server.h"

namespace ardo::testing {
namespace {

using service::ItemKind;
using service::PostgresStore;

TEST(HousekeepingRound, ForgottenCountsGoWhenRemovingExpiredItemsFails) {
  PostgresServer server;
  const std::string database = server.CreateDatabase("housekeeping_round");
  const auto owner = PostgresStore::Open(database, 1);
  const std::string role = "housekeeper_" + std::to_string(::getpid());
  service::postgres::Connection(database).RunScript(
      "CREATE ROLE " + role + " LOGIN; GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN " +
      "SCHEMA public TO " + role + "; REVOKE DELETE ON issued_items FROM " + role);
  ASSERT_TRUE(owner->AddItem({ItemKind::kSalt, "spent", "", {}, 10}));
  owner->AddFailure("forgotten", 10, 0);

  const auto housekeeping = PostgresStore::Open(database + " user=" + role, 1);
  constexpr std::int64_t kNow = 1'000'000;
  const service::LoginThrottle throttle(*housekeeping, [] { return kNow; });
  ASSERT_THROW(housekeeping->RemoveExpiredItems(kNow), service::StoreError);
  service_program::RemoveOldRows(*housekeeping, throttle, kNow);

  EXPECT_FALSE(owner->FindFailures("forgotten", 0));
  EXPECT_TRUE(owner->FindItem(ItemKind::kSalt, "spent", 0)) << "this role cannot remove it";
}

}  // namespace
}  // namespace ardo::testing
