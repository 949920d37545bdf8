// Works on a key store from a process of its own, for the tests of crashes
// and of two processes at once: for each serial number it makes a labelled key
// pair, has the development root issue a certificate for it, imports the root
// and the certificate, checks that the certificate is installed and prints
// "committed <serial>". Count 0 runs until killed.
//
//   keychain_store_worker STORE_PATH PASSWORD FIRST_SERIAL COUNT
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "certificate/keychain/scripted_password_prompt.h"
#include "certificate/keychain/user_certificates.h"
#include "platform/nss/nss_key_store.h"
#include "tests/keychain/keychain_flow.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s STORE_PATH PASSWORD FIRST_SERIAL COUNT\n", argv[0]);
    return 2;
  }
  try {
    using namespace ardo;
    keychain::SetKeyStoreServices(nss::MakeNssKeyStoreServices());
    auto prompt = std::make_shared<keychain::ScriptedPasswordPrompt>(argv[2]);
    auto store = keychain::CreateKeyStore(argv[1], prompt);
    if (!store.ok()) {
      std::fprintf(stderr, "store not opened\n");
      return 1;
    }
    const std::uint64_t first = std::strtoull(argv[3], nullptr, 10);
    const std::uint64_t count = std::strtoull(argv[4], nullptr, 10);
    const auto ca = testing::TestCa::DevelopmentRoot();
    const std::string root = testing::BuiltInRootText();
    for (std::uint64_t serial = first; count == 0 || serial < first + count; ++serial) {
      const auto pair = testing::MakeLabelledKeyPair(store.value.get());
      const std::string pem =
          ca.IssuePem({pair.raw_public_key, testing::BigEndian(serial), {{"CN", "Worker"}}});
      const auto wanted = testing::SerialBytes(serial);
      if (importCARootCertificate(store.value.get(), root.c_str()) != 0 ||
          importUserCertificate(store.value.get(), pem.c_str()) != 0 ||
          testUserCertificate(store.value.get(), wanted.data(), 8, testing::kRootCommonName) != 0) {
        std::fprintf(stderr, "serial %llu failed\n", static_cast<unsigned long long>(serial));
        return 1;
      }
      std::printf("committed %llu\n", static_cast<unsigned long long>(serial));
      std::fflush(stdout);
    }
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
}
