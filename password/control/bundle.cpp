// The ArdoPassword bundle's one exported entry point.
#include "ardo_build_config.h"
#include "host/bundle_adapter.h"
#include "password/control/ardo_password.h"

extern "C" const ardo_plugin* ardo_plugin_open(uint32_t abi_version,
                                               const ardo_host_services* services) {
  static constexpr ardo::host::BundleDescription kDescription{
      "ArdoPassword", "application/x-ardo-password",
      "Masked password box whose password leaves only as a salted digest or an RSA envelope",
      ARDO_DEVELOPMENT_KEYS ? "development keys" : ""};
  return ardo::host::BundleAdapter<ardo::password::ArdoPassword>::open(abi_version, services,
                                                                       kDescription);
}
