// Works on a key store from a process of its own, for the tests of crashes
// and of two processes at once: for each serial number it makes a labelled key
// pair, has the development root issue a certificate for it, imports the root
// and the certificate, checks that the certificate is installed and prints
// "committed <serial>". Count 0 runs until killed.
//
// MODE (default install): "replace" first deletes the installed certificate
// and key of each serial number, then installs a new pair and certificate
// under it; "churn" installs, signs with, deletes and looks for each one
// again, so that several processes write to one store at once.
//
//   keychain_store_worker STORE_PATH PASSWORD FIRST_SERIAL COUNT [MODE]
#include <array>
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
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr, "usage: %s STORE_PATH PASSWORD FIRST_SERIAL COUNT [MODE]\n", argv[0]);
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
    const std::string mode = argc == 6 ? argv[5] : "install";
    const auto ca = testing::TestCa::DevelopmentRoot();
    const std::string root = testing::BuiltInRootText();
    SecKeychainRef const keychain = store.value.get();
    const char* const issuer = testing::kRootCommonName;
    for (std::uint64_t serial = first; count == 0 || serial < first + count; ++serial) {
      const auto wanted = testing::SerialBytes(serial);
      const auto failed = [&](const char* step) {
        std::fprintf(stderr, "serial %llu: %s failed\n", static_cast<unsigned long long>(serial),
                     step);
        return 1;
      };
      if (mode == "replace" && destroyUserCertificate(keychain, wanted.data(), 8, issuer) != 0) {
        return failed("delete");
      }
      const auto pair = testing::MakeLabelledKeyPair(keychain);
      const std::string pem =
          ca.IssuePem({pair.raw_public_key, testing::BigEndian(serial), {{"CN", "Worker"}}});
      if (importCARootCertificate(keychain, root.c_str()) != 0) return failed("root import");
      if (importUserCertificate(keychain, pem.c_str()) != 0) return failed("import");
      if (testUserCertificate(keychain, wanted.data(), 8, issuer) != 0) return failed("test");
      if (mode == "churn") {
        std::array<unsigned char, 8 + 128> signature{};
        int length = 0;
        if (userSignature(keychain, issuer, wanted.data(), 8, wanted.data(), 8, signature.data(),
                          static_cast<int>(signature.size()), &length) != 0 ||
            !testing::VerifySha1RsaSignature(
                pair.raw_public_key, wanted,
                std::span<const unsigned char>(signature).subspan(8))) {
          return failed("signature");
        }
        if (destroyUserCertificate(keychain, wanted.data(), 8, issuer) != 0) {
          return failed("delete");
        }
        if (testUserCertificate(keychain, wanted.data(), 8, issuer) != -2) {
          return failed("test after delete");
        }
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
