// The script methods over the process's certificate service, on an NSS store
// under a throwaway HOME whose password the host's prompt supplies.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ardo_build_config.h"
#include "certificate/control/ardo_certificate.h"
#include "certificate/keychain/key_store.h"
#include "host/host_services.h"
#include "platform/nss/nss_key_store.h"
#include "tests/keychain/temporary_directory.h"

namespace ardo::certificate {
namespace {

int AnswerPrompt(void*, ardo_secret_purpose, const char*, char* buffer, size_t capacity) {
  constexpr char kPassword[] = "store methods test";
  if (capacity < sizeof kPassword) return -1;
  std::memcpy(buffer, kPassword, sizeof kPassword);
  return static_cast<int>(sizeof kPassword - 1);
}

// The one service of the process is built on the first script call: before
// it, HOME names a fresh directory and the host answers the store's prompt.
void PrepareProcess() {
  // Built before the service, so removed only after the service closed it.
  static const ardo::testing::TemporaryDirectory home;
  static const bool prepared = [] {
    setenv("HOME", home.path().c_str(), 1);
    keychain::SetKeyStoreServices(nss::MakeNssKeyStoreServices());
    static const ardo_host_services services{
        sizeof(ardo_host_services), nullptr, AnswerPrompt, nullptr, nullptr, nullptr};
    host::setHostServices(&services);
    return true;
  }();
  (void)prepared;
}

std::string LogPath() { return std::string(ARDO_LOG_DIR) + "/ardocert.log"; }

std::streamoff LogSize() {
  struct stat status {};
  return stat(LogPath().c_str(), &status) == 0 ? static_cast<std::streamoff>(status.st_size) : 0;
}

std::string LogSince(std::streamoff from) {
  std::ifstream log(LogPath());
  log.seekg(from);
  std::stringstream text;
  text << log.rdbuf();
  return text.str();
}

std::string UniqueToken() {
  std::random_device random;
  return std::to_string(getpid()) + "q" + std::to_string(random());
}

std::unique_ptr<ArdoCertificate> MakeElement() {
  PrepareProcess();
  auto element = ArdoCertificate::plugInViewWithArguments(host::PluginArguments{});
  element->webPlugInInitialize();
  return element;
}

TEST(ArdoCertificateStoreMethods, GetCsrKeepsOnlyTheKeyBlobOfItsLastSuccess) {
  auto element = MakeElement();
  const std::string challenge = "pw" + UniqueToken();
  element->SetChallengeUnstructureName("name", challenge.c_str());
  const std::streamoff log_start = LogSize();

  // The default subject makes a request that fits the page's 1024 bytes.
  const std::string request = element->GetCSR();
  ASSERT_EQ(request.rfind("-----BEGIN CERTIFICATE REQUEST-----\n", 0), 0u) << request;
  EXPECT_LT(request.size(), 1024u);
  ASSERT_EQ(element->publicKeyBlobLength(), 140);
  const std::vector<unsigned char> blob(element->publicKeyBlob(), element->publicKeyBlob() + 140);

  // Long values: the PEM text no longer fits, and the element keeps its blob.
  const std::string v(20, 'v');
  const std::string subject =
      "C=" + v + ",ST=" + v + ",L=" + v + ",O=" + v + ",CN=" + v + ",SN=" + v;
  element->SetSubject(subject.c_str());
  EXPECT_EQ(element->GetCSR(), "");
  EXPECT_EQ(element->publicKeyBlobLength(), 140);
  EXPECT_EQ(std::vector<unsigned char>(element->publicKeyBlob(), element->publicKeyBlob() + 140),
            blob);

  auto other = MakeElement();
  EXPECT_EQ(other->publicKeyBlobLength(), 0) << "the blob belongs to the element";

  const std::string log = LogSince(log_start);
  const std::size_t too_long =
      log.find("Certificate::GetCSR-->nCSRLen < strlen(outBuffer.GetBuffer()) error\n");
  ASSERT_NE(too_long, std::string::npos) << log;
  EXPECT_NE(log.find("GetCSR Error\n", too_long), std::string::npos) << log;
  EXPECT_NE(log.find("Enter GetCSR\n"), std::string::npos);
  EXPECT_EQ(log.find(challenge), std::string::npos) << "the challenge password was logged";
  EXPECT_EQ(log.find(request.substr(36, 64)), std::string::npos) << "the request was logged";
}

TEST(ArdoCertificateStoreMethods, FailuresReachThePageAsEmptyTextOrMinusOne) {
  auto element = MakeElement();
  ASSERT_NE(element->GetCSR(), "");
  const std::string token = UniqueToken();
  const std::streamoff log_start = LogSize();

  EXPECT_EQ(element->FindCert("SERIAL", "1"), "");
  EXPECT_EQ(element->FindCert("CN", "Ardo Development Root CA"), "") << "nothing installed";
  EXPECT_EQ(element->IsCertExist(token.c_str()), -1);
  EXPECT_EQ(element->DelCert(token.c_str()), -1);
  EXPECT_EQ(element->CertSign("1", "abc"), "") << "not Base64";
  EXPECT_EQ(element->CertSign(token.c_str(), ""), "") << "no such certificate";
  const std::string not_a_certificate = "no certificate " + token;
  EXPECT_EQ(element->ImportCert(not_a_certificate.c_str()), -1);

  const std::string log = LogSince(log_start);
  for (const std::string& line :
       {std::string("Enter FindCert\n"), "Enter IsCertExist: " + token + "\n",
        std::string("Leave IsCertExist = false\n"), std::string("Enter DelCert\n"),
        std::string("Enter CertSign\n"), "Enter ImportCert: " + not_a_certificate + "\n",
        std::string("Certificate::ImportCert-->verifyCertAndPublicKey "
                    "error(nResult=-1,lPublicKeyBlobLen =140)\n")}) {
    EXPECT_NE(log.find(line), std::string::npos) << "missing log line: " << line;
  }
}

}  // namespace
}  // namespace ardo::certificate
