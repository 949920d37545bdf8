// The ArdoCertificate bundle's one exported entry point. It also picks the
// key store's implementation (NSS) for the certificate service and sends the
// store's problem lines to the plug-in's log.
#include "ardo_build_config.h"
#include "certificate/common/log.h"
#include "certificate/control/ardo_certificate.h"
#include "certificate/keychain/key_store.h"
#include "host/bundle_adapter.h"
#include "platform/nss/nss_key_store.h"

extern "C" const ardo_plugin* ardo_plugin_open(uint32_t abi_version,
                                               const ardo_host_services* services) {
  static constexpr ardo::host::BundleDescription kDescription{
      "ArdoCertificate", "application/x-ardo-certificate",
      "Client certificates and keys in a key store of its own: requests, install, lookup, signing",
      ARDO_DEVELOPMENT_ROOT ? "development root" : ""};
  try {
    if (!ardo::keychain::GetKeyStoreServices()) {
      // Why a token's operation failed goes to the plug-in's log.
      ardo::keychain::SetKeyStoreProblemSink(
          [](const std::string& line) { Log::GetInstance()->WriteLine("%s", line.c_str()); });
      ardo::keychain::SetKeyStoreServices(ardo::nss::MakeNssKeyStoreServices());
    }
  } catch (...) {
    // Without a key store every certificate operation fails; the rest works.
  }
  return ardo::host::BundleAdapter<ardo::certificate::ArdoCertificate>::open(abi_version, services,
                                                                             kDescription);
}
