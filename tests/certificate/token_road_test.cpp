// The certificate road through ardo-host with the keys and user
// certificates on a PKCS #11 token: a SoftHSM2 token of the test's own in a
// temporary folder, named in the test's own token.conf. OpenSSL issues and
// checks; pkcs11-tool (OpenSC) and certutil (NSS) look at where things went.
#include <sys/stat.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/certificate/road_fixture.h"

namespace ardo::testing {
namespace {

// Drives the host's page calls with its keys on a PKCS #11 token, then checks the results from
// outside: the token's own listing, the software database, the log text and signature checks. The
// fixture builds a fresh token, a setting file and a PIN file before each test. A test may rewrite
// the setting or the PIN, and then opens a page, which starts a host process under them. Return
// values show what the page is told, while the listings and log show where keys went and why a
// call was refused.
constexpr const char* kModule = "/usr/lib/softhsm/libsofthsm2.so";
constexpr const char* kPin = "1234";

// Holds the paths and the label that tie three things together: the token on disk, the setting the
// host reads and the command-line tools. All of them must name the same token, so helpers build
// their text from these members.
class TokenRoadTest : public CertificateRoadTest {
 protected:
  void SetUp() override {
    // Runs first because File(), token_ and home_ come from the base fixture.
    CertificateRoadTest::SetUp();
    const std::string tokens = File("tokens");
    ASSERT_EQ(mkdir(tokens.c_str(), 0700), 0);
    softhsm_conf_ = File("softhsm2.conf");
    WriteFile(softhsm_conf_, "directories.tokendir = " + tokens +
                                 "\nobjectstore.backend = file\nlog.level = ERROR\n");
    // Contains a space, so each shell command below puts it in single quotes.
    label_ = "Ardo " + token_;
    int status = -1;
    // --free takes the next uninitialised slot, so the call needs no slot number and can be
    // repeated to make a second token with the same label.
    const std::string made = RunCommand(SoftHsm() + "softhsm2-util --init-token --free --label '" +
                                            label_ + "' --pin " + kPin + " --so-pin 87654321 2>&1",
                                        &status);
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
    // token.
    ASSERT_EQ(status, 0) << made;
    config_ = File("config");
    ASSERT_EQ(mkdir(config_.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((config_ + "/ardo").c_str(), 0700), 0);
    // Needs label_ and the ardo folder, so it comes after both.
    WriteSetting(std::string("module = ") + kModule + "\ntoken-label = " + label_ + "\n");
    pin_file_ = File("pin");
    SetPin(kPin);
  }

  // Replaces the whole setting, so each caller must give the module line again. A page opened
  // afterwards runs under the new content.
  void WriteSetting(const std::string& content) {
    const std::string path = config_ + "/ardo/token.conf";
    WriteFile(path, content);
    chmod(path.c_str(), 0600);
  }
  // Changes only the file handed to the host. TokenObjects() logs in with kPin, so it still works
  // after a wrong PIN is set here.
  void SetPin(const std::string& pin) {
    WriteFile(pin_file_, pin + "\n");
    chmod(pin_file_.c_str(), 0600);
  }

  // Every command that reaches the module names the test's own token folder.
  std::string SoftHsm() const { return "SOFTHSM2_CONF='" + softhsm_conf_ + "' "; }

  // The environment map holds bare pointers into config_ and softhsm_conf_. Both are fixture
  // members and outlive a page that is local to a test.
  std::unique_ptr<Page> OpenPage() {
    return std::make_unique<Page>(
        home_, &password_file_, std::vector<std::string>{"--token-pin-file", pin_file_},
        std::map<std::string, const char*>{{"XDG_CONFIG_HOME", config_.c_str()},
                                           {"SOFTHSM2_CONF", softhsm_conf_.c_str()}});
  }

  // What the token holds, as OpenSC's tool lists it (logged in).
  std::string TokenObjects() const {
    int status = -1;
    std::string listed =
        RunCommand(SoftHsm() + "pkcs11-tool --module " + kModule + " --token-label '" + label_ +
                       "' --login --pin " + kPin + " --list-objects 2>&1",
                   &status);
    // EXPECT rather than ASSERT, since ASSERT returns without a value and does not compile in a
    // function that returns a string.
    EXPECT_EQ(status, 0) << listed;
    return listed;
  }
  std::string StorePath() const { return home_ + "/Library/Keychains/Pelmar.Keychain"; }
  // Lists the private keys in the software database. Tests look for "no keys found" here to show
  // that a key did not land outside the token.
  std::string SoftwareKeys() const {
    return RunCommand("certutil -K -d 'sql:" + StorePath() + "' -f '" + password_file_ + "' 2>&1");
  }
  std::string SoftwareCertificates() const {
    return RunCommand("certutil -L -d 'sql:" + StorePath() + "' 2>&1");
  }
  // Builds the complete log line including its line feed, so a match also fixes where the message
  // ends. It names label_ and kModule; tests with another token or module spell out their own
  // prefix.
  std::string Problem(const std::string& what) const {
    return "KeyStore: token '" + label_ + "' (module " + kModule + "): " + what + "\n";
  }

  std::string softhsm_conf_;
  std::string label_;
  std::string config_;
  std::string pin_file_;
};

TEST_F(TokenRoadTest, TheWholeRoadRunsOnTheToken) {
  const std::string email = "t" + token_ + "@ardo.example";
  // 4097 is 0x1001, so as eight bytes, most significant first, it is six zeros, then 10 01. The
  // two differing bytes would reveal a reversed order.
  const std::string serial = "4097";
  const std::string message = "pay on token " + token_;
  // Declared outside the block because the second process's signature is checked against the same
  // certificate.
  std::string certificate;
  {
    auto page = OpenPage();
    EXPECT_EQ(page->Call("SetSubject", {"CN=u" + token_ + ", E=" + email}), 1);
    const std::string request = page->Call("GetCSR");
    // rfind with position 0 can match only at the very start, so this tests for a prefix.
    ASSERT_EQ(request.rfind("-----BEGIN CERTIFICATE REQUEST-----\n", 0), 0u) << request;
    WriteFile(File("request.pem"), request);
    int status = -1;
    const std::string verified =
        RunCommand("openssl req -in '" + File("request.pem") + "' -verify -noout 2>&1", &status);
    ASSERT_EQ(status, 0) << verified;

    // The pair is the token's: its private key sensitive and never extractable.
    std::string objects = TokenObjects();
    EXPECT_NE(objects.find("Private Key Object; RSA"), std::string::npos) << objects;
    EXPECT_NE(objects.find("sensitive, always sensitive, never extractable"), std::string::npos)
        << objects;
    EXPECT_NE(objects.find("Public Key Object; RSA 1024 bits"), std::string::npos) << objects;
    EXPECT_NE(SoftwareKeys().find("no keys found"), std::string::npos) << SoftwareKeys();

    certificate = Issue(File("request.pem"), serial);
    EXPECT_EQ(page->Call("ImportCert", {certificate}), 1);
    EXPECT_EQ(page->Call("ImportCert", {certificate}), 1) << "a duplicate is fine";
    objects = TokenObjects();
    EXPECT_NE(objects.find("Certificate Object"), std::string::npos) << objects;
    // The service's root stays in the store's own database, the user's
    // certificate does not go there.
    const std::string listed = SoftwareCertificates();
    EXPECT_NE(listed.find(kRootCommonName), std::string::npos) << listed;
    EXPECT_EQ(listed.find("u" + token_), std::string::npos) << listed;

    EXPECT_EQ(page->Call("FindCert", {"E", email}), serial);
    // The subject's CN is "u" plus token_, yet asking for the root's name must give the user
    // certificate's serial: the search goes by issuer here.
    EXPECT_EQ(page->Call("FindCert", {"CN", kRootCommonName}), serial);
    EXPECT_EQ(page->Call("IsCertExist", {serial}), 1);
    EXPECT_EQ(
        VerifySignature(certificate, message, page->Call("CertSign", {serial, Base64(message)})),
        std::string("\0\0\0\0\0\0\x10\x01", 8));
    EXPECT_EQ(page->Finish(), 0);
  }

  // Another process logs in to the token again and finds everything there.
  auto page = OpenPage();
  EXPECT_EQ(page->Call("IsCertExist", {serial}), 1);
  EXPECT_EQ(
      VerifySignature(certificate, message, page->Call("CertSign", {serial, Base64(message)})),
      std::string("\0\0\0\0\0\0\x10\x01", 8));
  // Deletion removes the certificate and the private key. A second deletion finds nothing and
  // gives -1, and the listing below shows the public key still there.
  EXPECT_EQ(page->Call("DelCert", {serial}), 1);
  EXPECT_EQ(page->Call("IsCertExist", {serial}), -1);
  EXPECT_EQ(page->Call("DelCert", {serial}), -1);
  EXPECT_EQ(page->Finish(), 0);
  const std::string objects = TokenObjects();
  EXPECT_EQ(objects.find("Private Key Object"), std::string::npos) << objects;
  EXPECT_EQ(objects.find("Certificate Object"), std::string::npos) << objects;
  EXPECT_NE(objects.find("Public Key Object"), std::string::npos) << "the public key stays";

  const std::string log = LogText();
  // Searches for the PIN followed by a line feed, the same bytes SetPin() wrote.
  EXPECT_EQ(log.find(kPin + std::string("\n")), std::string::npos) << "the PIN was logged";
}

TEST_F(TokenRoadTest, AWrongPinWritesNothingAndSaysSo) {
  SetPin("999999");
  auto page = OpenPage();
  EXPECT_EQ(page->Call("SetSubject", {"CN=wrong" + token_}), 1);
  EXPECT_EQ(page->Call("GetCSR"), "");
  // Serial 0x2A is the "42" asked for below. The key is generated outside the token, so the import
  // has no matching private key there either.
  const std::string certificate = TestCa::DevelopmentRoot().IssuePem(
      {GenerateRsaPublicKey(), {0x2A}, {{"CN", "wrong" + token_}}});
  EXPECT_EQ(page->Call("ImportCert", {certificate}), -1);
  EXPECT_EQ(page->Call("IsCertExist", {"42"}), -1);
  EXPECT_EQ(page->Call("CertSign", {"42", Base64("pay")}), "");
  EXPECT_EQ(page->Finish(), 0);
  const std::string objects = TokenObjects();
  // Each kind of entry in the listing has "Object" in its name, so this one search covers keys and
  // certificates alike.
  EXPECT_EQ(objects.find("Object"), std::string::npos) << objects;
  const std::string log = LogText();
  // The file's PIN is tried once: the token's tries are not counted down by
  // a page that keeps calling.
  const std::string wrong = Problem("wrong PIN");
  const std::size_t first = log.find(wrong);
  // Must stop the test on npos: first + 1 would wrap to 0 and the next search would start from the
  // beginning.
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(log.find(wrong, first + 1), std::string::npos) << "the wrong PIN was tried again";
  // Searching from the first refusal also checks the order: the PIN is refused once, and later
  // calls report that none is left to give.
  EXPECT_NE(log.find(Problem("no PIN was given"), first), std::string::npos);
  EXPECT_NE(log.find("Certificate::ImportCert-->importUserCertificate error\n"), std::string::npos);
}

TEST_F(TokenRoadTest, AnUnusableSettingOrModuleKeepsTheStoreClosed) {
  // One unusable setting and a piece of the log it must produce. The pieces differ, so one case's
  // message cannot satisfy another.
  struct Case {
    std::string setting;
    std::string log_line;
  };
  const std::string module = std::string("module = ") + kModule + "\n";
  const std::vector<Case> cases{
      {"module = " + File("no-such-module.so") + "\ntoken-label = " + label_ + "\n",
       "KeyStore: token '" + label_ + "' (module " + File("no-such-module.so") +
           "): the module failed to load"},
      {module + "token-label = other " + token_ + "\n", "KeyStore: token 'other " + token_ +
                                                            "' (module " + kModule +
                                                            "): no such token is present\n"},
      {module + "token-label = " + label_ + "' library='" + File("x.so") + "\n",
       "holds a quote, backslash or control character; the key store stays closed\n"},
  };
  for (const Case& each : cases) {
    WriteSetting(each.setting);
    auto page = OpenPage();
    EXPECT_EQ(page->Call("SetSubject", {"CN=closed" + token_}), 1);
    EXPECT_EQ(page->Call("GetCSR"), "") << each.setting;
    EXPECT_EQ(page->Call("IsCertExist", {"1"}), -1);
    // Encoding needs no key store, so it must still answer while the store is closed.
    EXPECT_EQ(page->Call("Base64Encode", {"still works"}), Base64("still works"));
    EXPECT_EQ(page->Finish(), 0);
    EXPECT_NE(LogText().find(each.log_line), std::string::npos) << each.log_line;
    // No store was made, so no key can have gone to the software store instead.
    struct stat status {};
    // A nonzero result means the path cannot be found. The cases share one path, so a store made
    // by an earlier case would also show up here.
    EXPECT_NE(stat(StorePath().c_str(), &status), 0) << each.setting;
  }
  EXPECT_EQ(TokenObjects().find("Object"), std::string::npos);
}

TEST_F(TokenRoadTest, ATokenRemovedMidSessionFailsEveryOperation) {
  const std::string serial = "8";
  auto page = OpenPage();
  EXPECT_EQ(page->Call("SetSubject", {"CN=removed" + token_}), 1);
  WriteFile(File("request.pem"), page->Call("GetCSR"));
  EXPECT_EQ(page->Call("ImportCert", {Issue(File("request.pem"), serial)}), 1);
  // Shows the certificate is found while the token is present, so the -1 after the deletion comes
  // from the removal.
  EXPECT_EQ(page->Call("IsCertExist", {serial}), 1);

  int status = -1;
  // The token is deleted by a separate process while the page stays open, so the host has to
  // notice the loss during its next calls.
  const std::string deleted =
      RunCommand(SoftHsm() + "softhsm2-util --delete-token --token '" + label_ + "' 2>&1", &status);
  ASSERT_EQ(status, 0) << deleted;

  EXPECT_EQ(page->Call("IsCertExist", {serial}), -1);
  EXPECT_EQ(page->Call("FindCert", {"CN", kRootCommonName}), "");
  EXPECT_EQ(page->Call("CertSign", {serial, Base64("pay")}), "");
  EXPECT_EQ(page->Call("DelCert", {serial}), -1);
  EXPECT_EQ(page->Call("GetCSR"), "");
  EXPECT_EQ(page->Finish(), 0);
  EXPECT_NE(LogText().find(Problem("the token is not present (removed?)")), std::string::npos);
  EXPECT_NE(SoftwareKeys().find("no keys found"), std::string::npos)
      << "nothing fell back to software: " << SoftwareKeys();
}

TEST_F(TokenRoadTest, TwoTokensWithOneLabelAreRefusedAndTheSerialPicksOne) {
  // SetUp() already made one token with this label; this adds the second.
  int status = -1;
  const std::string made = RunCommand(SoftHsm() + "softhsm2-util --init-token --free --label '" +
                                          label_ + "' --pin " + kPin + " --so-pin 87654321 2>&1",
                                      &status);
  ASSERT_EQ(status, 0) << made;
  {
    auto page = OpenPage();
    EXPECT_EQ(page->Call("SetSubject", {"CN=twice" + token_}), 1);
    EXPECT_EQ(page->Call("GetCSR"), "");
    EXPECT_EQ(page->Finish(), 0);
  }
  EXPECT_NE(
      LogText().find(Problem("several tokens answer to it; name the token by its serial number")),
      std::string::npos);

  // The serial numbers of the two tokens, as softhsm2-util shows them (each
  // token's serial number comes just before its label).
  std::vector<std::string> serials;
  std::istringstream slots(RunCommand(SoftHsm() + "softhsm2-util --show-slots 2>&1"));
  std::string serial;
  // Carries the last serial seen forward to the label line that follows. A line "Serial number:
  // 3f2a" splits into "Serial", "number:" and "3f2a"; the value is kept only if the next label
  // contains label_, which passes over slots with other labels.
  for (std::string line; std::getline(slots, line);) {
    std::istringstream words(line);
    std::string first;
    std::string second;
    words >> first >> second;
    if (first == "Serial" && second == "number:") words >> serial;
    if (first == "Label:" && line.find(label_) != std::string::npos && !serial.empty()) {
      serials.push_back(serial);
    }
  }
  // Stops before serials[0] and serials[1] are read if the listing gave fewer than two.
  ASSERT_EQ(serials.size(), 2u);

  const std::string module = std::string("module = ") + kModule + "\n";
  // Names no label, so the serial number alone has to tell the twins apart.
  WriteSetting(module + "token-serial = " + serials[0] + "\n");
  {
    auto page = OpenPage();
    EXPECT_EQ(page->Call("SetSubject", {"CN=serial" + token_}), 1);
    WriteFile(File("request.pem"), page->Call("GetCSR"));
    EXPECT_EQ(page->Call("ImportCert", {Issue(File("request.pem"), "77")}), 1);
    EXPECT_EQ(page->Call("IsCertExist", {"77"}), 1);
    EXPECT_EQ(page->Finish(), 0);
  }
  // Same home folder and PIN, only the serial differs. A find of 77 would mean the host had used
  // the first token or the software database.
  WriteSetting(module + "token-serial = " + serials[1] + "\n");
  auto page = OpenPage();
  EXPECT_EQ(page->Call("IsCertExist", {"77"}), -1) << "the other token holds nothing";
  EXPECT_EQ(page->Finish(), 0);
}

TEST_F(TokenRoadTest, ALockedPinIsNotAskedFor) {
  const std::string logins = File("logins");
  const std::string module = ARDO_LOCKED_PIN_TOKEN_MODULE;
  WriteSetting("module = " + module + "\ntoken-label = Ardo locked\n");
  {
    // Built directly rather than with OpenPage(), whose environment has no place for the login
    // record.
    Page page(home_, &password_file_, {"--token-pin-file", pin_file_},
              {{"XDG_CONFIG_HOME", config_.c_str()}, {"ARDO_TEST_LOGIN_RECORD", logins.c_str()}});
    EXPECT_EQ(page.Call("SetSubject", {"CN=locked" + token_}), 1);
    EXPECT_EQ(page.Call("GetCSR"), "");
    EXPECT_EQ(page.Call("CertSign", {"1", Base64("pay")}), "");
    EXPECT_EQ(page.Finish(), 0);
  }
  const std::string problem = "KeyStore: token 'Ardo locked' (module " + module + "): ";
  const std::string log = LogText();
  EXPECT_NE(log.find(problem + "the PIN is locked; unlock it with the token's own tools\n"),
            std::string::npos);
  // A locked PIN must be reported as such, not as a missing one, even after two calls that need
  // the key store.
  EXPECT_EQ(log.find(problem + "no PIN was given"), std::string::npos);
  struct stat status {};
  // The record file must not exist at all: its presence would mean a login reached the module.
  EXPECT_NE(stat(logins.c_str(), &status), 0)
      << "the locked token was given a PIN: " << ReadFile(logins);
}

TEST_F(TokenRoadTest, VersionSaysWhichTokenHoldsTheKeys) {
  const std::string shown =
      RunCommand("XDG_CONFIG_HOME='" + config_ + "' '" + HostProgramPath() + "' --version");
  EXPECT_NE(shown.find("certificate keys: token '" + label_ + "' (module " + kModule + ")"),
            std::string::npos)
      << shown;
  // Gives a relative module path and names no token, so --version must say that no key store is
  // usable.
  WriteSetting("module = relative.so\n");
  EXPECT_NE(RunCommand("XDG_CONFIG_HOME='" + config_ + "' '" + HostProgramPath() + "' --version")
                .find("certificate keys: none usable"),
            std::string::npos);
}

}  // namespace
}  // namespace ardo::testing
