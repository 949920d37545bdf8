#include "certificate/control/ardo_certificate.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "ardo_build_config.h"

namespace ardo::certificate {
namespace {

std::unique_ptr<ArdoCertificate> makeElement() {
  auto element = ArdoCertificate::plugInViewWithArguments(host::PluginArguments{});
  element->webPlugInInitialize();
  return element;
}

std::string logText() {
  std::ifstream log(std::string(ARDO_LOG_DIR) + "/ardocert.log");
  std::stringstream text;
  text << log.rdbuf();
  return text.str();
}

// Several test processes share the log: each looks only for its own lines.
std::string uniqueToken() {
  std::random_device random;
  return std::to_string(getpid()) + "-" + std::to_string(random());
}

TEST(ArdoCertificate, StartsWithTheDocumentedDefaults) {
  auto element = makeElement();
  EXPECT_EQ(element->Version(), 1203u);
  char host_name[256] = {};
  ASSERT_EQ(gethostname(host_name, sizeof host_name - 1), 0);
  EXPECT_EQ(element->HostName(), host_name);
  EXPECT_EQ(std::string(element->subject()),
            std::string("C=CN, ST=Ardo, L=Ardo, O=OFFICE, OU=THIS-PC, SN=1111222233334444, "
                        "CN=ARDOUSER, G=3975136, T=Title, E=") +
                ARDO_SERVICE_EMAIL);
  EXPECT_STREQ(element->unstructuredName(), "default");
  EXPECT_STREQ(element->challengePassword(), ARDO_DEFAULT_CHALLENGE_PASSWORD);
  EXPECT_EQ(element->publicKeyBlobLength(), 0);
}

TEST(ArdoCertificate, SettersCutTheirTextsAndNeverLogTheChallengePassword) {
  auto element = makeElement();
  std::string token = uniqueToken();
  std::string subject = "CN=" + token + std::string(1500, 's');
  EXPECT_EQ(element->SetSubject(subject.c_str()), 1);
  EXPECT_EQ(std::string(element->subject()), subject.substr(0, 1023));

  std::string challenge = "pw" + token + std::string(40, 'c');
  std::string name = "name" + std::string(40, 'n');
  EXPECT_EQ(element->SetChallengeUnstructureName(name.c_str(), challenge.c_str()), 1);
  EXPECT_EQ(std::string(element->unstructuredName()), name.substr(0, 31));
  EXPECT_EQ(std::string(element->challengePassword()), challenge.substr(0, 31));

  std::string log = logText();
  EXPECT_NE(log.find("SetSubject:" + subject.substr(0, 1023) + "\n"), std::string::npos);
  EXPECT_NE(log.find("SetChallengeUnstructureName:" + name.substr(0, 31) + "\n"),
            std::string::npos);
  EXPECT_EQ(log.find("pw" + token), std::string::npos) << "the challenge password was logged";
}

TEST(ArdoCertificate, Base64MethodsForThePage) {
  auto element = makeElement();
  EXPECT_EQ(element->Base64Encode("foo"), "Zm9v");
  EXPECT_EQ(element->Base64Encode(""), "");
  std::string long_text(5000, 'x');
  std::string encoded = element->Base64Encode(long_text.c_str());
  EXPECT_EQ(encoded.size(), 5460u) << "the text is cut to 4095 characters";
  EXPECT_EQ(element->Base64Decode(encoded.c_str()), "")
      << "cut to 4095 characters, the text is no longer whole groups of four";
  EXPECT_EQ(element->Base64Decode(encoded.substr(0, 4092).c_str()), std::string(3069, 'x'));

  EXPECT_EQ(element->Base64Decode("YQBi"), "a") << "61 00 62 ends at its zero byte";
  for (const char* bad : {"Zg=", "Zm 9", "Zm9\n", "Z===", "Zg=A"}) {
    EXPECT_EQ(element->Base64Decode(bad), "") << bad;
  }
}

TEST(ArdoCertificateExposure, ShowsExactlyTheScriptTables) {
  const auto& script = ArdoCertificate::scriptClass();
  const std::pair<const char*, const char*> kTable[] = {
      {"FindCert:Value:", "FindCert"},
      {"IsCertExist:", "IsCertExist"},
      {"DelCert:", "DelCert"},
      {"ImportCert:", "ImportCert"},
      {"CertSign:Message:", "CertSign"},
      {"SetChallengeUnstructureName:ChallengePassword:", "SetChallenge"},
      {"SetSubject:", "SetSubject"},
      {"GetCSR", "GetCSR"},
      {"Base64Encode:", "Base64Encode"},
      {"Base64Decode:", "Base64Decode"},
  };
  ASSERT_EQ(script.methods.size(), std::size(kTable));
  for (const auto& [selector, name] : kTable) {
    EXPECT_FALSE(script.isSelectorExcludedFromWebScript(selector)) << selector;
    EXPECT_EQ(script.webScriptNameForSelector(selector), name) << selector;
  }
  EXPECT_EQ(script.properties.size(), 2u);
  for (const char* selector : {"dealloc", "initWithArguments:", "SetSubject",
                               "setSubject:", "FindCert:", "GetCSR:", "CertSign:"}) {
    EXPECT_TRUE(script.isSelectorExcludedFromWebScript(selector)) << selector;
  }
  EXPECT_FALSE(script.isKeyExcludedFromWebScript("Version"));
  EXPECT_FALSE(script.isKeyExcludedFromWebScript("HostName"));
  for (const char* key : {"version", "HostNames", "m_szChallengePassword", "Host"}) {
    EXPECT_TRUE(script.isKeyExcludedFromWebScript(key)) << key;
  }
}

}  // namespace
}  // namespace ardo::certificate
