// The certificate service on a throwaway NSS store, with the development root
// issuing certificates through OpenSSL.
#include "certificate/service/certificate.h"

#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "ardo_build_config.h"
#include "certificate/common/codecs.h"
#include "certificate/keychain/scripted_password_prompt.h"
#include "certificate/keychain/user_certificates.h"
#include "certificate/service/root_ca.h"
#include "certificate/service/scripted_signature_approver.h"
#include "platform/nss/nss_key_store.h"
#include "tests/keychain/temporary_directory.h"
#include "tests/keychain/test_ca.h"

namespace ardo::certificate {

// Puts a service in the state it has when the root's common name was not read.
class CertificateTestPeer {
 public:
  // HasIssuerName() looks at the first byte alone, so one zero there is enough; the rest of the
  // name stays in the buffer and the store is not touched.
  static void ForgetIssuerName(Certificate& service) { service.m_szIssuerName[0] = '\0'; }
};

namespace {

using ardo::testing::Bytes;

// Runs GetSubjectItem on a buffer one byte longer than the capacity it is told about. The buffer
// starts as '#' throughout, so the extra last byte shows a write past the end, and a byte the call
// failed to write would show up as '#' in the value.
std::string Item(const char* subject, const char* key, int capacity = 32) {
  std::vector<char> output(static_cast<std::size_t>(capacity) + 1, '#');
  Certificate::GetSubjectItem(subject, key, output.data(), capacity);
  EXPECT_EQ(output[static_cast<std::size_t>(capacity)], '#') << "written past the capacity";
  // The length is bounded because a value that fills the capacity has no zero byte after it:
  // "abcdef" with capacity 3 leaves "abc" directly before the guard byte.
  return std::string(output.data(), strnlen(output.data(), static_cast<std::size_t>(capacity)));
}

TEST(GetSubjectItem, SplitsTheSubjectText) {
  struct Case {
    const char* subject;
    const char* key;
    const char* value;
  };
  // "XX" is the answer both for a missing key and for an empty value. A key counts only at the
  // start of an item, and the item's first "=" ends it, so "E=a=b@c" gives "a=b@c". Spaces before
  // a key are skipped, but spaces inside a value are kept.
  const Case cases[] = {
      {"C=CN, ST=Ardo", "C", "CN"},
      {"C=CN, ST=Ardo", "ST", "Ardo"},
      {"C=CN, ST=Ardo", "O", "XX"},
      {"/C=CN/ST=GD/CN=user1", "C", "CN"},
      {"/C=CN/ST=GD/CN=user1", "ST", "GD"},
      {"/C=CN/ST=GD/CN=user1", "CN", "user1"},
      {"ST=GD", "T", "XX"},  // the T of ST follows a letter
      {"ST=GD, T=Boss", "T", "Boss"},
      {"CN=,O=x", "CN", "XX"},
      {"CN=,O=x", "O", "x"},
      {"cn=user1", "CN", "XX"},  // keys are case-sensitive
      {"E=a=b@c", "E", "a=b@c"},
      {"O= spaced ,L=x", "O", " spaced "},
      {"SN=1111222233334444, CN=ARDOUSER", "SN", "1111222233334444"},
      {"", "C", "XX"},
  };
  for (const Case& c : cases) EXPECT_EQ(Item(c.subject, c.key), c.value) << c.subject;

  // The cut at 31 comes from the limit on a value, not from the output: Item's default capacity of
  // 32 would have held one more character.
  const std::string long_value = "CN=" + std::string(40, 'v');
  EXPECT_EQ(Item(long_value.c_str(), "CN"), std::string(31, 'v'));
  // Exactly the capacity is written: the value, then zero bytes.
  std::array<char, 8> small{};
  // Filling with '#' first makes sure that the zero bytes compared below were written by the call.
  small.fill('#');
  Certificate::GetSubjectItem("C=CN", "C", small.data(), 8);
  // Both strings are built with an explicit length of 8, so the six zero bytes after "CN" take
  // part in the comparison; a plain C string would stop at the first of them.
  EXPECT_EQ(std::string(small.data(), 8), std::string("CN\0\0\0\0\0\0", 8));
  EXPECT_EQ(Item("CN=abcdef", "CN", 3), "abc") << "a small output holds what fits";
}

// Returns what was logged from the byte offset on, usually a LogSize() taken just before the call
// under test. The log outlives a single test, so searching all of it could match lines of earlier
// ones. A log that cannot be opened gives an empty text.
std::string LogTail(std::streamoff from) {
  std::ifstream log(std::string(ARDO_LOG_DIR) + "/ardocert.log");
  log.seekg(from);
  std::stringstream text;
  text << log.rdbuf();
  return text.str();
}

// A log that does not exist yet counts as size 0, so LogTail() then reads it from its beginning.
std::streamoff LogSize() {
  struct stat status {};
  return stat((std::string(ARDO_LOG_DIR) + "/ardocert.log").c_str(), &status) == 0
             ? static_cast<std::streamoff>(status.st_size)
             : 0;
}

TEST(KeychainPath, FollowsAnAbsoluteHomeAndRefusesWhatDoesNotFit) {
  const char* saved = std::getenv("HOME");
  // The text is copied because the setenv calls below may invalidate the pointer getenv returned;
  // after them, saved serves only to tell whether HOME was set.
  const std::string saved_home = saved == nullptr ? "" : saved;
  const std::string suffix = "/Library/Keychains/Pelmar.Keychain";
  setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(Certificate::KeychainPathFromEnvironment(), "/home/someone" + suffix);
  // The longest home whose store path fits 255 characters, and one longer.
  const std::string longest_home = "/" + std::string(254 - suffix.size(), 'h');
  setenv("HOME", longest_home.c_str(), 1);
  EXPECT_EQ(Certificate::KeychainPathFromEnvironment(), longest_home + suffix);
  // Two kinds of refusal share the loop: paths that are too long and homes that do not start with
  // "/". "~" belongs to the second kind, since it is taken literally and not expanded.
  for (const std::string& refused :
       {longest_home + "h", "/" + std::string(300, 'h'), std::string("relative/home"),
        std::string("./home"), std::string("~")}) {
    setenv("HOME", refused.c_str(), 1);
    const std::streamoff log_start = LogSize();
    EXPECT_EQ(Certificate::KeychainPathFromEnvironment(), std::nullopt) << refused;
    // Either message is accepted for each value, so this proves that a refusal is logged but not
    // which of the two reasons was given.
    const std::string log = LogTail(log_start);
    EXPECT_TRUE(log.find("HOME is not an absolute path\n") != std::string::npos ||
                log.find("keychain path longer than 255\n") != std::string::npos)
        << refused << ": " << log;
  }
  // Without HOME the password database names the home directory.
  unsetenv("HOME");
  const passwd* entry = getpwuid(getuid());
  // An account may have no entry or no home directory in the password database; the fallback is
  // then left unchecked.
  if (entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] != '\0') {
    EXPECT_EQ(Certificate::KeychainPathFromEnvironment(), std::string(entry->pw_dir) + suffix);
  }
  // Simply appending the suffix to an empty HOME would give a path directly under the file
  // system's root. The test rules out only that result, because the right one depends on the
  // account running it.
  setenv("HOME", "", 1);
  EXPECT_NE(Certificate::KeychainPathFromEnvironment(), suffix)
      << "an empty HOME names no directory";
  // HOME belongs to the whole process, so later tests would see the last value set here. The
  // checks above are EXPECTs, which do not leave the function, so a failed one still reaches this
  // line.
  if (saved != nullptr) setenv("HOME", saved_home.c_str(), 1);
}

// Gives each test its own directory, key store, approver and certificate authority, so serial
// numbers and e-mail addresses can be reused between tests.
class CertificateServiceTest : public ::testing::Test {
 protected:
  // The key store services are set once for the whole process and must be in place before a
  // Certificate is made, because its constructor already opens or creates the store. The tests
  // outside this fixture make the same call themselves.
  static void SetUpTestSuite() { keychain::SetKeyStoreServices(nss::MakeNssKeyStoreServices()); }

  void SetUp() override {
    // The approver is shared with the service, so a test can change its answer and read the
    // questions it got while the service is using it.
    service_ = std::make_unique<Certificate>(
        home_.path() + "/Library/Keychains/Pelmar.Keychain",
        std::make_shared<keychain::ScriptedPasswordPrompt>("service test"), approver_);
    // A fatal failure in SetUp makes the test framework skip the test body, so the tests can rely
    // on an open store.
    ASSERT_NE(service_->KeychainRef(), nullptr);
  }

  // A request of the service and the raw key blob that came with it.
  std::string Request(const char* subject, Bytes* key_blob, const char* challenge = "pw") {
    std::array<char, 1024> text{};
    std::array<unsigned char, 2048> blob{};
    int32_t blob_length = 2048;
    // EXPECT is used because ASSERT needs a function that returns void. After a failure the text
    // is empty and the length is still 2048, as GetCSR leaves its outputs alone, so the caller
    // gets a blob of zero bytes.
    EXPECT_EQ(service_->GetCSR(subject, "name", challenge, blob.data(), 2048, &blob_length,
                               text.data(), 1024),
              0);
    key_blob->assign(blob.begin(), blob.begin() + blob_length);
    return text.data();
  }

  // Makes a key pair, has the development root issue a certificate for it
  // (a subject with an IA5String e-mail address) and installs it.
  Bytes Install(const Bytes& serial_msb_first, const std::string& email,
                const std::string& common_name_bmp = ardo::testing::BmpString("user")) {
    Bytes blob;
    // The request text is dropped, because the order below carries the raw public key. The call is
    // needed for its other effect: it leaves the private key in the store, without which the
    // certificate would be installed but not found by any lookup.
    Request(("E=" + email).c_str(), &blob);
    ardo::testing::CertificateOrder order;
    order.rsa_public_key = blob;
    order.serial = serial_msb_first;
    order.subject = {{"CN", common_name_bmp, V_ASN1_BMPSTRING},
                     {"emailAddress", email, V_ASN1_IA5STRING}};
    const std::string pem = ca_.IssuePem(order);
    // The private key blob can be null since ImportCert does not use it; the matching private key
    // is already in the store.
    EXPECT_EQ(service_->ImportCert(pem.c_str(), blob.data(), static_cast<int32_t>(blob.size()),
                                   nullptr, 0),
              0);
    return blob;
  }

  // Members are destroyed in reverse order, so the service lets go of its store before the
  // directory holding it is destroyed. Keep this member ahead of service_.
  ardo::testing::TemporaryDirectory home_;
  std::shared_ptr<ScriptedSignatureApprover> approver_ =
      std::make_shared<ScriptedSignatureApprover>();
  std::unique_ptr<Certificate> service_;
  ardo::testing::TestCa ca_ = ardo::testing::TestCa::DevelopmentRoot();
};

TEST_F(CertificateServiceTest, ReadsTheRootsCommonName) {
  EXPECT_STREQ(service_->IssuerName(), "Ardo Development Root CA");
  EXPECT_NE(std::strstr(g_szRootCA, "BEGIN CERTIFICATE"), nullptr);
}

TEST_F(CertificateServiceTest, GetCsrWritesPemIn64CharacterLinesAndLogsNoSecret) {
  const std::streamoff log_start = LogSize();
  Bytes blob;
  // The process number makes the password distinctive, so the search of the log further down does
  // not match an unrelated text by chance.
  const std::string challenge = "challenge-" + std::to_string(getpid());
  const std::string pem = Request("C=CN, CN=someone, E=x@y.z", &blob, challenge.c_str());
  EXPECT_EQ(blob.size(), 140u);

  const std::string header = "-----BEGIN CERTIFICATE REQUEST-----\n";
  const std::string footer = "-----END CERTIFICATE REQUEST-----\n";
  ASSERT_EQ(pem.compare(0, header.size(), header), 0);
  // Without this check a text shorter than header and footer together would make the unsigned
  // subtractions below wrap to huge positions.
  ASSERT_GE(pem.size(), header.size() + footer.size());
  ASSERT_EQ(pem.compare(pem.size() - footer.size(), footer.size(), footer), 0);
  EXPECT_EQ(pem.find('\r'), std::string::npos);
  std::vector<std::string> lines;
  std::stringstream body(pem.substr(header.size(), pem.size() - header.size() - footer.size()));
  for (std::string line; std::getline(body, line);) lines.push_back(line);
  ASSERT_GE(lines.size(), 2u);
  // Every line but the last must be full. The condition is written as i + 1 < size, not i < size -
  // 1, because the latter would wrap for an empty list.
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_EQ(lines[i].size(), 64u) << i;
  EXPECT_GT(lines.back().size(), 0u);
  EXPECT_LE(lines.back().size(), 64u);

  // The Base64 body is the DER request that OpenSSL reads.
  std::string base64;
  for (const auto& line : lines) base64 += line;
  // Base64 turns four characters into at most three bytes, so a buffer as long as the text is more
  // than large enough.
  Bytes der(base64.size());
  int der_length = 0;
  ASSERT_EQ(Base64_Decode(base64.data(), static_cast<int>(base64.size()), der.data(),
                          static_cast<int>(der.size()), &der_length),
            0);
  // d2i_X509_REQ moves the pointer it is given past the bytes it read, so it gets a copy and not
  // the buffer's own start.
  const unsigned char* cursor = der.data();
  X509_REQ* request = d2i_X509_REQ(nullptr, &cursor, der_length);
  ASSERT_NE(request, nullptr);
  X509_REQ_free(request);

  const std::string log = LogTail(log_start);
  EXPECT_NE(log.find("Enter Certificate::GetCSR-->lPublicKeyBlobLen:2048\n"), std::string::npos);
  EXPECT_NE(log.find("Certificate::GetCSR-->nOutPublicKeyBlobLen:140\n"), std::string::npos);
  EXPECT_EQ(log.find(challenge), std::string::npos) << "the challenge password was logged";
  // The first 64 characters, one full line of the body, stand for the whole request: a log that
  // held the PEM text would contain that line unbroken.
  EXPECT_EQ(log.find(base64.substr(0, 64)), std::string::npos) << "the request was logged";
}

TEST_F(CertificateServiceTest, GetCsrFailuresLeaveTheOutputsUntouched) {
  std::array<char, 1024> text{};
  std::array<unsigned char, 2048> blob{};
  // Marker values that a successful call would overwrite. The length starts at -7, which no call
  // would report, so even a length set to 0 on failure is noticed.
  text.fill('#');
  blob.fill(0xEE);
  int32_t blob_length = -7;
  auto untouched = [&] {
    return blob_length == -7 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c == '#'; }) &&
           std::all_of(blob.begin(), blob.end(), [](unsigned char b) { return b == 0xEE; });
  };
  const std::streamoff log_start = LogSize();
  // Long values make a PEM text of 1024 characters or more (and a Name
  // that still fits its 512 bytes).
  const std::string v(20, 'v');
  // Six values of 20 characters make the request long enough that its PEM text no longer fits. The
  // key buffer is ample here, so -3 can only come from the text.
  const std::string subject =
      "C=" + v + ",ST=" + v + ",L=" + v + ",O=" + v + ",CN=" + v + ",SN=" + v;
  EXPECT_EQ(service_->GetCSR(subject.c_str(), "name", "pw", blob.data(), 2048, &blob_length,
                             text.data(), 1024),
            -3);
  EXPECT_TRUE(untouched());
  // The key blob is 140 bytes, so 139 is one too few. The short subject keeps the PEM text within
  // its 1024 characters, which lets the call get as far as the check of the key's capacity.
  EXPECT_EQ(
      service_->GetCSR("CN=a", "name", "pw", blob.data(), 139, &blob_length, text.data(), 1024),
      -4);
  EXPECT_TRUE(untouched());
  const std::string log = LogTail(log_start);
  EXPECT_NE(log.find("Certificate::GetCSR-->nCSRLen < strlen(outBuffer.GetBuffer()) error\n"),
            std::string::npos);
  EXPECT_NE(log.find("Certificate::GetCSR-->*plPublicKeyBlobLen < nOutPublicKeyBlobLen error\n"),
            std::string::npos);
}

TEST_F(CertificateServiceTest, CertSignGivesTheSerialMostSignificantFirstAndTheSignature) {
  // 258 = 01 02; and a serial above 2^63.
  for (const auto& [serial, text] :
       {std::pair<Bytes, std::string>{{0x01, 0x02}, "258"},
        std::pair<Bytes, std::string>{{0x00, 0xF0, 0, 0, 0, 0, 0, 0, 0x2A},
                                      "17293822569102704682"}}) {
    // The second serial number is F0 00 00 00 00 00 00 2A, or 240 * 2^56 + 42. Its leading 00 only
    // keeps the encoded integer positive, so the number still fits 64 bits although nine bytes are
    // given.
    const Bytes blob = Install(serial, "signer@ardo.example");
    const std::string message = "pay 100.00";
    std::array<char, 64> message_base64{};
    int message_base64_length = 0;
    ASSERT_EQ(Base64_Encode(reinterpret_cast<const unsigned char*>(message.data()),
                            static_cast<int>(message.size()), message_base64.data(), 64,
                            &message_base64_length),
              0);
    std::array<char, 1024> signature_text{};
    ASSERT_EQ(service_->CertSign(text.c_str(), message_base64.data(), signature_text.data(), 1024),
              0)
        << text;
    // The result is 8 bytes of serial number and a 128-byte signature, 136 in all. Base64 makes
    // that 45 full groups and one padded group, 46 * 4 = 184 characters.
    ASSERT_EQ(std::strlen(signature_text.data()), 184u);
    std::array<unsigned char, 200> signed_bytes{};
    int signed_length = 0;
    ASSERT_EQ(Base64_Decode(signature_text.data(), 184, signed_bytes.data(), 200, &signed_length),
              0);
    ASSERT_EQ(signed_length, 136);
    std::uint64_t value = 0;
    // Rebuilds the number from its most significant byte down: for 258 the first six bytes are
    // zero, then 01 gives 1, and 02 gives 1 * 256 + 2.
    for (int i = 0; i < 8; ++i) value = (value << 8) | signed_bytes[static_cast<std::size_t>(i)];
    std::uint64_t expected = 0;
    StringToInt64(text.c_str(), &expected);
    EXPECT_EQ(value, expected);
    // The signature covers the message bytes alone. The serial number in front of it is not part
    // of what was signed, so verification starts at byte 8.
    EXPECT_TRUE(ardo::testing::VerifySha1RsaSignature(
        blob, Bytes(message.begin(), message.end()),
        std::span<const unsigned char>(signed_bytes.data() + 8, 128)));

    // Failure codes: not Base64, no such certificate, no room for the text.
    EXPECT_EQ(service_->CertSign(text.c_str(), "abc", signature_text.data(), 1024), -1);
    // This text has a valid length of four, so it is the space inside it that is refused; "abc"
    // above fails because its length is not a multiple of four.
    EXPECT_EQ(service_->CertSign(text.c_str(), "Zm 9", signature_text.data(), 1024), -1);
    EXPECT_EQ(service_->CertSign("999", message_base64.data(), signature_text.data(), 1024), -2);
    // A capacity of 184 holds the characters but not the terminating zero. With 185 the call below
    // succeeds, and its empty message changes nothing about the size, since the signature has the
    // same length for every message.
    EXPECT_EQ(service_->CertSign(text.c_str(), message_base64.data(), signature_text.data(), 184),
              -4);
    EXPECT_EQ(service_->CertSign(text.c_str(), "", signature_text.data(), 185), 0)
        << "the empty message is signed";
  }
}

TEST_F(CertificateServiceTest, CertSignSignsOnlyWhatTheUserApproved) {
  // "Jürgen" in UTF-16BE.
  Install({0x01, 0x02}, "signer@ardo.example", std::string("\0J\0\xfc\0r\0g\0e\0n", 12));
  // The ten bytes of this message are the 16 Base64 characters below; CertSign receives the
  // Base64, while the question to the user must hold the bytes.
  const std::string message = "pay 100.00";
  const std::string message_base64 = "cGF5IDEwMC4wMA==";
  std::array<char, 1024> out{};
  ASSERT_EQ(service_->CertSign("258", message_base64.c_str(), out.data(), 1024), 0);
  ASSERT_EQ(approver_->asked().size(), 1u);
  const auto& question = approver_->asked().front();
  // CertSign has no parameter for the page's origin, so this value reaches the question by another
  // way than the call's arguments.
  EXPECT_EQ(question.origin, "https://shop.example");
  EXPECT_EQ(question.subject_common_name, "J\xc3\xbcrgen") << "the subject's CN, as UTF-8";
  EXPECT_EQ(question.serial_number, "258");
  EXPECT_EQ(question.message, Bytes(message.begin(), message.end())) << "the decoded bytes";

  const auto log_start = LogSize();
  for (auto answer : {ApprovalAnswer::kDeclined, ApprovalAnswer::kUnavailable}) {
    approver_->set_answer(answer);
    // The buffer still holds the signature of an earlier call; clearing it makes a zero first byte
    // mean that this call wrote nothing.
    out.fill('\0');
    EXPECT_EQ(service_->CertSign("258", message_base64.c_str(), out.data(), 1024), -5);
    EXPECT_EQ(out[0], '\0') << "nothing is written";
  }
  const std::string log = LogTail(log_start);
  const auto declined = log.find("CertSign declined by the user\n");
  EXPECT_NE(declined, std::string::npos) << log;
  // Searching on from one past the first match finds a second line if there is one. If the first
  // search failed, npos + 1 wraps to 0 and the whole text is searched again, so the check stays
  // well defined.
  EXPECT_EQ(log.find("CertSign declined by the user\n", declined + 1), std::string::npos)
      << "one line per decline, none for a host that could not ask: " << log;

  // Nothing is put to the user for a message or certificate that cannot be signed.
  const std::size_t asked = approver_->asked().size();
  // Decoding and the certificate lookup both come before the question, so these calls end with -1
  // and -2 and the count of questions stays the same.
  EXPECT_EQ(service_->CertSign("258", "abc", out.data(), 1024), -1);
  EXPECT_EQ(service_->CertSign("999", message_base64.c_str(), out.data(), 1024), -2);
  EXPECT_EQ(approver_->asked().size(), asked);
}

TEST_F(CertificateServiceTest, CertSignBoundsAHugeMessage) {
  // Megabytes of page text: decoded into a buffer sized from its length.
  const std::string huge(4 * 1024 * 1024, 'A');
  std::array<char, 1024> out{};
  EXPECT_EQ(service_->CertSign("1", huge.c_str(), out.data(), 1024), -2);
  EXPECT_EQ(service_->CertSign("1", (huge + "A").c_str(), out.data(), 1024), -1);
}

TEST_F(CertificateServiceTest, FindCertCriteriaIgnoreLetterCaseButValuesDoNot) {
  Install({0x30, 0x39}, "finder@ardo.example");  // 12345
  std::array<char, 40> out{};
  for (const char* criterion : {"E", "e"}) {
    out.fill('#');
    EXPECT_EQ(service_->FindCert(criterion, "finder@ardo.example", out.data(), 40), 0);
    EXPECT_STREQ(out.data(), "12345");
  }
  // CN, C and O are read from the issuer first: the root's values.
  for (const auto& [criterion, value] :
       {std::pair{"cn", "Ardo Development Root CA"}, std::pair{"Cn", "Ardo Development Root CA"},
        std::pair{"c", "DE"}, std::pair{"O", "Ardo Development"}}) {
    EXPECT_EQ(service_->FindCert(criterion, value, out.data(), 40), 0) << criterion;
    EXPECT_STREQ(out.data(), "12345");
  }
  // The certificate does have this common name in its subject, but the root as issuer also has a
  // CN and that one is compared. A page therefore cannot find a certificate by its owner's common
  // name.
  EXPECT_EQ(service_->FindCert("CN", "user", out.data(), 40), -3) << "the subject's CN is not read";
  EXPECT_EQ(service_->FindCert("E", "FINDER@ardo.example", out.data(), 40), -3);
  EXPECT_EQ(service_->FindCert("SERIAL", "12345", out.data(), 40), -2);
  // The whole criterion has to match: "CNN" is not accepted for starting with "CN".
  EXPECT_EQ(service_->FindCert("CNN", "x", out.data(), 40), -2);
  EXPECT_EQ(service_->FindCert("E", "finder@ardo.example", nullptr, 40), -1);
  // "12345" needs six bytes with its terminating zero, so 5 is refused and 6 is just enough.
  EXPECT_EQ(service_->FindCert("E", "finder@ardo.example", out.data(), 5), -4);
  EXPECT_EQ(service_->FindCert("E", "finder@ardo.example", out.data(), 6), 0);
}

TEST_F(CertificateServiceTest, EachSubjectCriterionReadsItsOwnAttribute) {
  // The root's name has C, O and CN only: these six come from the subject.
  // Every value differs, so a criterion mapped to another attribute (or SN to
  // the serial number) finds nothing.
  Bytes blob;
  // Only the key pair matters here. The certificate's subject is taken from the order below, not
  // from this request.
  Request("E=criteria@ardo.example", &blob);
  ardo::testing::CertificateOrder order;
  order.rsa_public_key = blob;
  order.serial = {0x01, 0x2C};  // 300
  order.subject = {{"ST", "Bavaria"}, {"L", "Munich"},    {"OU", "Payments"}, {"SN", "Doe"},
                   {"GN", "Jane"},    {"title", "Buyer"}, {"CN", "300"}};
  const std::string pem = ca_.IssuePem(order);
  ASSERT_EQ(
      service_->ImportCert(pem.c_str(), blob.data(), static_cast<int32_t>(blob.size()), nullptr, 0),
      0);
  // The criteria G and T are the page's names for the attributes that the order above calls GN and
  // title; the other four have the same name on both sides.
  const std::pair<const char*, const char*> criteria[] = {
      {"ST", "Bavaria"}, {"L", "Munich"}, {"OU", "Payments"},
      {"SN", "Doe"},     {"G", "Jane"},   {"T", "Buyer"},
  };
  std::array<char, 40> out{};
  for (const auto& [criterion, value] : criteria) {
    out.fill('#');
    EXPECT_EQ(service_->FindCert(criterion, value, out.data(), 40), 0) << criterion;
    EXPECT_STREQ(out.data(), "300") << criterion;
    for (const auto& [other, other_value] : criteria) {
      // This compares pointers, not text. It works because both loops walk the same array, so an
      // entry has the same pointer in each.
      if (other != criterion) {
        EXPECT_EQ(service_->FindCert(criterion, other_value, out.data(), 40), -3)
            << criterion << " matched the value of " << other;
      }
    }
  }
  // The certificate's serial number is 300, so a lookup that took SN for the serial number would
  // succeed here.
  EXPECT_EQ(service_->FindCert("SN", "300", out.data(), 40), -3) << "SN is not the serial number";
}

TEST_F(CertificateServiceTest, IsCertExistAndDelCertTakeTheLeadingDigits) {
  Install({0x0C}, "twelve@ardo.example");
  // Reading stops at the first character that is not a digit, so "12abc" means 12, which is the
  // serial number 0C installed above.
  EXPECT_EQ(service_->IsCertExist("12abc"), 0);
  EXPECT_EQ(service_->IsCertExist("13"), -2);
  EXPECT_EQ(service_->IsCertExist(nullptr), -1);
  EXPECT_EQ(service_->DelCert("13"), -1);
  EXPECT_EQ(service_->DelCert("12"), 0);
  EXPECT_EQ(service_->IsCertExist("12"), -2);
  EXPECT_EQ(service_->DelCert("12"), -1);
}

TEST_F(CertificateServiceTest, SerialTextBeyond64BitsSelectsNothing) {
  Install({0x01}, "one@ardo.example");
  std::array<char, 1024> out{};
  // 2^64 + 1 would wrap to 1; so would 2^64 + 1 with trailing text.
  for (const char* text :
       {"18446744073709551617", "18446744073709551617abc", "36893488147419103233"}) {
    // The third text is 2 * 2^64 + 1, which would also wrap to 1. All three must fail outright, or
    // a page could sign with or delete certificate 1 under another number.
    EXPECT_EQ(service_->IsCertExist(text), -2) << text;
    EXPECT_EQ(service_->CertSign(text, "", out.data(), 1024), -2) << text;
    EXPECT_EQ(service_->DelCert(text), -1) << text;
  }
  // The limit applies to the value, not to the number of digits.
  EXPECT_EQ(service_->IsCertExist("0000000000000000000001"), 0) << "leading zeros still fit";
  EXPECT_EQ(service_->IsCertExist("1abc"), 0);
  // This succeeds only if the DelCert calls with the oversized numbers removed nothing.
  EXPECT_EQ(service_->DelCert("1"), 0) << "the certificate was still installed";
}

TEST_F(CertificateServiceTest, ASerialNumberOfNineBytesCannotBeNamed) {
  // 01 00 00 00 00 00 00 00 2A: its low 64 bits are 42, but it is not 42.
  Install({0x01, 0, 0, 0, 0, 0, 0, 0, 0x2A}, "nine@ardo.example");
  std::array<char, 1024> out{};
  // The e-mail address does match, but the certificate is skipped, because its serial number has
  // no 64-bit value that could be handed back to the page.
  EXPECT_EQ(service_->FindCert("E", "nine@ardo.example", out.data(), 40), -3);
  EXPECT_EQ(service_->IsCertExist("42"), -2);
  // This text is the certificate's exact serial number, 2^64 + 42, and still selects nothing,
  // since texts beyond 64 bits are refused before any comparison.
  EXPECT_EQ(service_->IsCertExist("18446744073709551658"), -2) << "2^64 + 42 wraps to 42";
  EXPECT_EQ(service_->CertSign("42", "", out.data(), 1024), -2);
  EXPECT_EQ(service_->DelCert("42"), -1);
}

TEST_F(CertificateServiceTest, ImportCertChecksTheTextAndAcceptsADuplicate) {
  const std::streamoff log_start = LogSize();
  EXPECT_EQ(service_->ImportCert("no certificate here", nullptr, 0, nullptr, 0), -1);
  EXPECT_NE(LogTail(log_start).find("Certificate::ImportCert-->verifyCertAndPublicKey "
                                    "error(nResult=-1,lPublicKeyBlobLen =0)\n"),
            std::string::npos);
  // Issued by the root, for a key that is not in the store.
  const std::string keyless = ca_.IssuePem({ardo::testing::GenerateRsaPublicKey(), {0x05}, {}});
  EXPECT_EQ(service_->ImportCert(keyless.c_str(), nullptr, 0, nullptr, 0), 0)
      << "installed, though no lookup will see it";
  EXPECT_EQ(service_->ImportCert(keyless.c_str(), nullptr, 0, nullptr, 0), 0);
  EXPECT_EQ(service_->IsCertExist("5"), -2);
  // Both imports above also install the root, so the count shows that neither it nor the
  // certificate is stored twice.
  EXPECT_EQ(service_->KeychainRef()->CopyItems(keychain::ItemClass::kCertificate).value.size(), 2u)
      << "the root and one copy of the certificate";
}

TEST_F(CertificateServiceTest, ImportCertRefusesACertificateTheRootDidNotSign) {
  // The page's own key pair, and certificates for it that name an issuer
  // without the root's signature: the root's exact name with another key,
  // and another issuer altogether.
  Bytes blob;
  // The private key is in the store from here on, so the refusals below cannot be put down to a
  // missing key.
  Request("E=forged@ardo.example", &blob);
  ardo::testing::CertificateOrder order;
  order.rsa_public_key = blob;
  order.serial = {0x63};  // 99
  order.subject = {{"emailAddress", "forged@ardo.example", V_ASN1_IA5STRING}};
  // The name matches the root's exactly, so comparing issuer names would accept this certificate;
  // only checking the signature against the root's key tells them apart.
  const std::string forged = ardo::testing::TestCa::Impersonating(ca_).IssuePem(order);
  order.digest = "SHA1";
  const std::string foreign = ardo::testing::TestCa::Generate({{"CN", "Other CA"}}).IssuePem(order);
  const std::string self_signed =
      ardo::testing::TestCa::Generate({{"CN", "Ardo Development Root CA"}}).CertificatePem();
  for (const std::string* pem : {&forged, &foreign, &self_signed}) {
    const std::streamoff log_start = LogSize();
    EXPECT_EQ(service_->ImportCert(pem->c_str(), blob.data(), static_cast<int32_t>(blob.size()),
                                   nullptr, 0),
              -4);
    const std::string log = LogTail(log_start);
    EXPECT_NE(log.find("Certificate::ImportCert-->verifyIssuerSignature error\n"),
              std::string::npos)
        << log;
    // The log shows that installing the root was not even tried: the signature is checked before
    // the first write to the store.
    EXPECT_EQ(log.find("importCARootCertificate"), std::string::npos);
  }
  EXPECT_EQ(service_->KeychainRef()->CopyItems(keychain::ItemClass::kCertificate).value.size(), 0u)
      << "neither the root nor the certificate was stored";
  std::array<char, 1024> out{};
  EXPECT_EQ(service_->FindCert("E", "forged@ardo.example", out.data(), 40), -3);
  // The root's own name finds nothing either, as no certificate issued by it is in the store yet.
  EXPECT_EQ(service_->FindCert("CN", "Ardo Development Root CA", out.data(), 40), -3);
  EXPECT_EQ(service_->IsCertExist("99"), -2);
  EXPECT_EQ(service_->CertSign("99", "", out.data(), 1024), -2);
  EXPECT_EQ(service_->DelCert("99"), -1);

  // The same key certified by the root installs as before.
  order.digest = "SHA256";
  // Key, serial number and subject are the ones refused above. With the real root as issuer they
  // are accepted, so it was the signature that decided.
  const std::string genuine = ca_.IssuePem(order);
  EXPECT_EQ(service_->ImportCert(genuine.c_str(), blob.data(), static_cast<int32_t>(blob.size()),
                                 nullptr, 0),
            0);
  EXPECT_EQ(service_->IsCertExist("99"), 0);
  EXPECT_EQ(service_->FindCert("E", "forged@ardo.example", out.data(), 40), 0);
  EXPECT_STREQ(out.data(), "99");
}

TEST_F(CertificateServiceTest, WithoutTheRootsNameNoCertificateCountsAsInstalled) {
  // A foreign issuer whose common name is a BMPString: read as text, it ends
  // at its first zero byte and so looks like the empty name.
  const ardo::testing::TestCa foreign = ardo::testing::TestCa::Generate(
      {{"CN", ardo::testing::BmpString("Other CA"), V_ASN1_BMPSTRING}});
  Bytes blob;
  Request("E=bmp@ardo.example", &blob);
  ardo::testing::CertificateOrder order;
  order.rsa_public_key = blob;
  order.serial = {0x4D};  // 77
  order.subject = {{"emailAddress", "bmp@ardo.example", V_ASN1_IA5STRING}};
  const std::string pem = foreign.IssuePem(order);
  // ImportCert refuses it; put into the store directly, the lookups skip it.
  ASSERT_EQ(importUserCertificate(service_->KeychainRef(), pem.c_str()), 0);
  EXPECT_EQ(service_->IsCertExist("77"), -2) << "not issued by the root";

  // With the root's name empty, a plain comparison would find it equal to the foreign issuer's
  // name, which also reads as empty, and certificate 77 would count as installed. HasIssuerName()
  // prevents that, and each operation below must respect it.
  CertificateTestPeer::ForgetIssuerName(*service_);
  std::array<char, 1024> out{};
  EXPECT_EQ(service_->IsCertExist("77"), -2);
  EXPECT_EQ(service_->FindCert("E", "bmp@ardo.example", out.data(), 40), -3);
  EXPECT_EQ(service_->CertSign("77", "", out.data(), 1024), -2);
  EXPECT_EQ(service_->DelCert("77"), -1);
}

TEST(CertificateWithoutStore, ADeclinedStoreIsOpenedOnTheNextCall) {
  keychain::SetKeyStoreServices(nss::MakeNssKeyStoreServices());
  ardo::testing::TemporaryDirectory home;
  // Declined once when the store is made; the next call asks again.
  auto prompt = std::make_shared<keychain::ScriptedPasswordPrompt>(
      std::vector<std::optional<std::string>>{std::nullopt, "second try"});
  // The constructor already tries to create the store and uses up the first answer, the decline.
  // The second answer is left for a later call.
  Certificate service(home.path() + "/store", prompt,
                      std::make_shared<ScriptedSignatureApprover>());
  EXPECT_EQ(service.KeychainRef(), nullptr);
  std::array<char, 1024> text{};
  std::array<unsigned char, 2048> blob{};
  int32_t blob_length = 0;
  // The call that made the service (and saw the decline) is not asked again.
  EXPECT_EQ(service.GetCSR("CN=x", "n", "p", blob.data(), 2048, &blob_length, text.data(), 1024),
            -1);
  // Still one question: the first operation after a failed constructor fails without asking, so
  // the user does not see two prompts for one page call. The next operation asks again and creates
  // the store.
  EXPECT_EQ(prompt->asked().size(), 1u);
  EXPECT_EQ(service.GetCSR("CN=x", "n", "p", blob.data(), 2048, &blob_length, text.data(), 1024),
            0);
  EXPECT_NE(service.KeychainRef(), nullptr);
  EXPECT_EQ(prompt->asked().size(), 2u);
}

TEST(CertificateWithoutStore, AWrongPasswordIsTriedAtMostThreeTimesInOneCall) {
  keychain::SetKeyStoreServices(nss::MakeNssKeyStoreServices());
  ardo::testing::TemporaryDirectory home;
  std::array<char, 1024> text{};
  std::array<unsigned char, 2048> blob{};
  int32_t blob_length = 0;
  {
    // This service creates the store under the password "right" and is destroyed at the end of the
    // block, so the next one finds an existing store and has to open it.
    Certificate made(home.path() + "/store",
                     std::make_shared<keychain::ScriptedPasswordPrompt>("right"),
                     std::make_shared<ScriptedSignatureApprover>());
    ASSERT_EQ(made.GetCSR("CN=x", "n", "p", blob.data(), 2048, &blob_length, text.data(), 1024), 0);
  }
  auto wrong = std::make_shared<keychain::ScriptedPasswordPrompt>("wrong");
  Certificate service(home.path() + "/store", wrong, std::make_shared<ScriptedSignatureApprover>());
  // The results are ignored, since only the number of questions counts. "cGF5" is valid Base64, so
  // CertSign is not stopped by its message before it needs the store.
  const std::function<void()> calls[] = {
      [&] { service.GetCSR("CN=y", "n", "p", blob.data(), 2048, &blob_length, text.data(), 1024); },
      [&] { service.CertSign("1", "cGF5", text.data(), 1024); },
      [&] { service.DelCert("1"); },
  };
  for (std::size_t i = 0; i < std::size(calls); ++i) {
    // Counting anew for each call leaves out the questions asked by the constructor and by earlier
    // calls; the limit of three is per call, not for the life of the service.
    const std::size_t before = wrong->asked().size();
    calls[i]();
    EXPECT_LE(wrong->asked().size() - before, 3u) << "call " << i;
  }
  // back() on an empty list is undefined, so the test stops here if no question was ever asked.
  ASSERT_FALSE(wrong->asked().empty());
  EXPECT_TRUE(wrong->asked().back().last_try_wrong);
}

TEST(CertificateWithoutStore, EveryOperationFailsCleanly) {
  keychain::SetKeyStoreServices(nss::MakeNssKeyStoreServices());
  // No home directory, and a store whose creation the user declined.
  ardo::testing::TemporaryDirectory home;
  // Null prompt and approver are fine here: without a path there is no store to ask a password
  // for, and CertSign fails at the certificate lookup before it would ask for approval.
  Certificate no_home(std::nullopt, nullptr, nullptr);
  // A user who declines every time.
  Certificate declined(
      home.path() + "/store",
      std::make_shared<keychain::ScriptedPasswordPrompt>(std::vector<std::optional<std::string>>{}),
      std::make_shared<ScriptedSignatureApprover>());
  for (Certificate* service : {&no_home, &declined}) {
    EXPECT_EQ(service->KeychainRef(), nullptr);
    // The name comes from the built-in root certificate, not from the store, so it is there even
    // when the store is not.
    EXPECT_STREQ(service->IssuerName(), "Ardo Development Root CA");
    std::array<char, 1024> text{};
    std::array<unsigned char, 2048> blob{};
    int32_t blob_length = 0;
    EXPECT_EQ(service->GetCSR("CN=x", "n", "p", blob.data(), 2048, &blob_length, text.data(), 1024),
              -1);
    // The root certificate passes the signature check, being signed by itself, so the failure
    // comes from the missing store; the test accepts any negative code.
    EXPECT_LT(service->ImportCert(g_szRootCA, nullptr, 0, nullptr, 0), 0);
    EXPECT_EQ(service->FindCert("CN", "Ardo Development Root CA", text.data(), 40), -3);
    EXPECT_EQ(service->IsCertExist("1"), -2);
    EXPECT_EQ(service->DelCert("1"), -1);
    // An empty message is valid, so -2 here comes from the missing certificate and not from
    // decoding.
    EXPECT_EQ(service->CertSign("1", "", text.data(), 1024), -2);
  }
}

}  // namespace
}  // namespace ardo::certificate
