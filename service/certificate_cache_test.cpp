// The parsed-certificate cache: a text is parsed once, a changed record is
// parsed again, and no more than the capacity is kept.
#include "service/certificate_cache.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace ardo::service {
namespace {

std::string RootPem() {
  std::ifstream file(std::string(ARDO_SOURCE_DIR) + "/tests/fixtures/development-root/root_ca.pem");
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(CertificateCache, ParsesEachTextOnceAndKeepsNoMoreThanItsCapacity) {
  const std::string pem = RootPem();
  CertificateCache cache(2);
  const auto first = cache.Get(1, pem);
  ASSERT_TRUE(first);
  EXPECT_EQ(cache.Get(1, pem), first) << "kept";
  const auto changed = cache.Get(1, "\n" + pem);
  ASSERT_TRUE(changed);
  EXPECT_NE(changed, first) << "another text for the serial is parsed again";
  EXPECT_FALSE(cache.Get(2, "not a certificate"));

  const auto second = cache.Get(2, pem);
  cache.Get(1, "\n" + pem);  // 1 used last: 2 is the oldest
  cache.Get(3, pem);
  EXPECT_EQ(cache.Get(1, "\n" + pem), changed);
  EXPECT_NE(cache.Get(2, pem), second) << "the oldest left when the third came";
}

}  // namespace
}  // namespace ardo::service
