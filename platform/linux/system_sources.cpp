/*
 * Hands out one mount table, one interface registry and one random source for the whole process.
 * Each is built on the first call to its function, once even if threads race, and returned by
 * reference afterwards.
 */
#include "platform/linux/system_sources.h"

#include "platform/linux/interface_registry_linux.h"
#include "platform/linux/mount_table_linux.h"
#include "platform/linux/random_source_linux.h"

namespace ardo::platform_linux {

// Never destroyed: a call during process exit still finds them.
password::MountTable& SystemMountTable() {
  static auto* table = new ProcMountTable();
  return *table;
}

password::InterfaceRegistry& SystemInterfaceRegistry() {
  static auto* registry = new SysfsInterfaceRegistry();
  return *registry;
}

password::RandomSource& SystemRandomSource() {
  static auto* source = new GetrandomSource();
  return *source;
}

}  // namespace ardo::platform_linux
