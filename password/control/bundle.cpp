// The ArdoPassword bundle's one exported entry point. It also picks the
// machine-identity and random sources (Linux's) for password protection.
#include "ardo_build_config.h"
#include "host/bundle_adapter.h"
#include "password/control/ardo_password.h"
#include "password/protection/machine_identifiers.h"
#include "password/protection/random_source.h"
#include "platform/linux/system_sources.h"

// C linkage keeps the symbol's name unmangled, so a host can look it up by that name.
extern "C" const ardo_plugin* ardo_plugin_open(uint32_t abi_version,
                                               const ardo_host_services* services) {
  // Static, so the description outlives this call. Its last text is empty unless the build uses
  // development keys.
  static constexpr ardo::host::BundleDescription kDescription{
      "ArdoPassword", "application/x-ardo-password",
      "Masked password box whose password leaves only as a salted digest or an RSA envelope",
      ARDO_DEVELOPMENT_KEYS ? "development keys" : ""};
  // The sources are installed before open runs, so they are in place before the adapter can make
  // any element. Each call installs them again, whatever abi_version is.
  ardo::password::SetProcessMountTable(ardo::platform_linux::SystemMountTable());
  ardo::password::SetProcessInterfaceRegistry(ardo::platform_linux::SystemInterfaceRegistry());
  ardo::password::SetProcessRandomSource(ardo::platform_linux::SystemRandomSource());
  return ardo::host::BundleAdapter<ardo::password::ArdoPassword>::open(abi_version, services,
                                                                       kDescription);
}
