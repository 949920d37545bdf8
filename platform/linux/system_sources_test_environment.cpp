// Linked into the password protection tests that read the real machine: the
// process gets Linux's sources before any test runs, as the password bundle
// gives them to itself.
#include <gtest/gtest.h>

#include "password/protection/machine_identifiers.h"
#include "password/protection/random_source.h"
#include "platform/linux/system_sources.h"

namespace {

class SystemSourcesEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    ardo::password::SetProcessMountTable(ardo::platform_linux::SystemMountTable());
    ardo::password::SetProcessInterfaceRegistry(ardo::platform_linux::SystemInterfaceRegistry());
    ardo::password::SetProcessRandomSource(ardo::platform_linux::SystemRandomSource());
  }
};

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new SystemSourcesEnvironment);

}  // namespace
