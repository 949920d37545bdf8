// The whole road of a client certificate through ardo-host, with OpenSSL as
// the issuing service: request, issue, install, find, test, sign, delete,
// and what the store still holds after the host restarts.
#include <sys/wait.h>

#include "tests/certificate/road_fixture.h"

namespace ardo::testing {
namespace {

using nlohmann::json;

// One page takes two certificates through the host, one with a serial number above 2^63 and one
// with 0, the two ends where signed arithmetic or an "is it zero" test would go wrong. The steps
// depend on each other: each import needs the key its GetCSR left in the store, and the part after
// the restart relies on serial_a having been deleted and serial_b not.
TEST_F(CertificateRoadTest, RequestIssueInstallFindSignDeleteAndRestart) {
  const std::string email_a = "a" + token_ + "@ardo.example";
  const std::string email_b = "b" + token_ + "@ardo.example";
  const std::string challenge = "pw" + token_;
  const std::string subject_a = "C=CN, ST=Zhejiang, L=Hangzhou, O=Ardo, OU=Pay, SN=Doe, CN=u" +
                                token_ + ", G=Jane, T=Buyer, E=" + email_a;
  const std::string serial_a = "17293822569102704682";  // F0 00 00 00 00 00 00 2A: above 2^63
  const std::string serial_b = "0";
  std::string certificate_a;
  std::string certificate_b;
  std::string request_body;
  {
    // The inner scope ends this page before another opens on the same home_; the certificates are
    // declared outside it because the second page needs them too.
    Page page(home_, &password_file_);
    EXPECT_EQ(page.Call("SetSubject", {subject_a}), 1);
    EXPECT_EQ(page.Call("SetChallenge", {"un" + token_, challenge}), 1);
    const std::string request_a = page.Call("GetCSR");
    // With a start position of 0, rfind matches only at the very beginning. This is an ASSERT
    // because the substr below throws on a text shorter than 36 characters.
    ASSERT_EQ(request_a.rfind("-----BEGIN CERTIFICATE REQUEST-----\n", 0), 0u) << request_a;
    // The header line is 35 characters and a line feed, so offset 36 is the start of the first
    // Base64 line, and 64 is that line's full length. Staying within one line matters for the log
    // search below, where line feeds are escaped.
    request_body = request_a.substr(36, 64);
    WriteFile(File("request-a.pem"), request_a);

    int status = -1;
    // With -verify, openssl checks the request's signature against the public key inside it, and
    // show_type puts the ASN.1 string type before each subject value. The verdict goes to stderr,
    // so that is captured as well.
    const std::string shown =
        RunCommand("openssl req -in '" + File("request-a.pem") +
                       "' -verify -noout -text -nameopt multiline,show_type 2>&1",
                   &status);
    ASSERT_EQ(status, 0) << shown;
    EXPECT_NE(shown.find("verify OK"), std::string::npos) << shown;
    // The types are part of what is checked: the e-mail address must be an IA5String and the other
    // subject fields BMPStrings. SN has to come out as the surname, not as a serial number. The
    // last two entries are request attributes, which openssl prints without a type.
    for (const std::string& line : std::vector<std::string>{
             "countryName               = BMPSTRING:CN",
             "stateOrProvinceName       = BMPSTRING:Zhejiang",
             "localityName              = BMPSTRING:Hangzhou",
             "organizationName          = BMPSTRING:Ardo",
             "organizationalUnitName    = BMPSTRING:Pay",
             "commonName                = BMPSTRING:u" + token_,
             "surname                   = BMPSTRING:Doe",
             "givenName                 = BMPSTRING:Jane",
             "title                     = BMPSTRING:Buyer",
             "emailAddress              = IA5STRING:" + email_a,
             "unstructuredName         :un" + token_, "challengePassword        :" + challenge}) {
      EXPECT_NE(shown.find(line), std::string::npos) << line << "\n" << shown;
    }
    EXPECT_NE(shown.find("Signature Algorithm: sha1WithRSAEncryption"), std::string::npos);

    certificate_a = Issue(File("request-a.pem"), serial_a);
    EXPECT_EQ(page.Call("ImportCert", {certificate_a}), 1);
    EXPECT_EQ(page.Call("ImportCert", {certificate_a}), 1) << "a duplicate is fine";

    // Issuer first: CN, C and O are the root's; the user's own CN is never read.
    EXPECT_EQ(page.Call("FindCert", {"CN", kRootCommonName}), serial_a);
    // The attribute name is matched whatever its case, unlike the value (see the changed e-mail
    // address below).
    EXPECT_EQ(page.Call("FindCert", {"cn", kRootCommonName}), serial_a);
    EXPECT_EQ(page.Call("FindCert", {"C", "DE"}), serial_a);
    EXPECT_EQ(page.Call("FindCert", {"O", "Ardo Development"}), serial_a);
    EXPECT_EQ(page.Call("FindCert", {"CN", "u" + token_}), "");
    // The e-mail address is the subject's, an IA5String; BMPString values
    // compare only up to their first zero byte.
    EXPECT_EQ(page.Call("FindCert", {"E", email_a}), serial_a);
    // The first character changed in place: GCC 12's -Wrestrict misreads
    // "literal" + std::string at -O3.
    std::string other_email = email_a;
    // email_a begins with "a", so this differs from it in case alone, and the lookup must find
    // nothing.
    other_email[0] = 'A';
    EXPECT_EQ(page.Call("FindCert", {"E", other_email}), "");
    // As a BMPString, Doe is 00 44 00 6F 00 65: its first byte is already zero, so the comparison
    // sees an empty value and the surname is not found although the certificate has it.
    EXPECT_EQ(page.Call("FindCert", {"SN", "Doe"}), "");
    // The serial number is what FindCert returns, not something it searches by.
    EXPECT_EQ(page.Call("FindCert", {"SERIAL", serial_a}), "");

    // A second request and key pair, certified with the serial number 0.
    EXPECT_EQ(page.Call("SetSubject", {"CN=second, E=" + email_b}), 1);
    const std::string request_b = page.Call("GetCSR");
    WriteFile(File("request-b.pem"), request_b);
    certificate_b = Issue(File("request-b.pem"), serial_b);
    EXPECT_EQ(page.Call("ImportCert", {certificate_b}), 1);
    // The empty answer looks just like "not found", so the IsCertExist call for serial_b below is
    // what shows that the certificate is installed.
    EXPECT_EQ(page.Call("FindCert", {"E", email_b}), "") << "serial number 0 prints as nothing";

    EXPECT_EQ(page.Call("IsCertExist", {serial_a}), 1);
    EXPECT_EQ(page.Call("IsCertExist", {serial_b}), 1);
    EXPECT_EQ(page.Call("IsCertExist", {"4242"}), -1);
    page.Create("other");
    EXPECT_EQ(page.Call("IsCertExist", {serial_a}, "other"), 1) << "one store for every element";

    // The explicit length 7 keeps the leading zero byte, at which a plain literal would end. With
    // the bytes FF and 01 it shows that the message is signed as binary data, not as text.
    const std::string message = std::string("order ") + token_ + std::string("\0\xff\x01 end", 7);
    const std::string message_base64 = Base64(message);
    const std::string signature_a = page.Call("CertSign", {serial_a, message_base64});
    // The expected value is the serial number in eight bytes, highest first: 17293822569102704682
    // is F0 00 00 00 00 00 00 2A. The length 8 is given because the literal contains zero bytes.
    EXPECT_EQ(VerifySignature(certificate_a, message, signature_a),
              std::string("\xF0\x00\x00\x00\x00\x00\x00\x2A", 8));
    const std::string signature_b = page.Call("CertSign", {serial_b, message_base64});
    // Serial number 0 still fills all eight bytes here, although FindCert prints it as an empty
    // string.
    EXPECT_EQ(VerifySignature(certificate_b, message, signature_b), std::string(8, '\0'));
    // Padded Base64 has a length divisible by four; one character more breaks that, and the answer
    // must be empty rather than a signature over some decoded part.
    EXPECT_EQ(page.Call("CertSign", {serial_a, message_base64 + "A"}), "");
    EXPECT_EQ(page.Call("CertSign", {"4242", message_base64}), "");

    EXPECT_EQ(page.Call("DelCert", {serial_a}), 1);
    EXPECT_EQ(page.Call("IsCertExist", {serial_a}), -1);
    // Deleting the same serial again answers -1, so the 1 above means that something was really
    // removed.
    EXPECT_EQ(page.Call("DelCert", {serial_a}), -1);
    EXPECT_EQ(page.Call("ImportCert", {"no certificate"}), -1);
    EXPECT_EQ(page.Finish(), 0);

    const std::string log = LogText();
    // The log escapes line feeds: the PEM text is one line.
    std::string certificate_a_logged;
    // Each line feed becomes the two characters backslash and n, giving the text the log is
    // expected to hold.
    for (const char c : certificate_a)
      certificate_a_logged += c == '\n' ? std::string("\\n") : std::string(1, c);
    // These texts are matched to the letter, odd spacing included, and anywhere in the log, so
    // their order is not checked. The closing line feed makes sure that nothing follows the
    // expected value on its line.
    for (const std::string& line : std::vector<std::string>{
             "SetSubject:" + subject_a + "\n", "SetChallengeUnstructureName:un" + token_ + "\n",
             "Enter ImportCert: " + certificate_a_logged + "\n",
             "Enter IsCertExist: " + serial_a + "\n",
             "Certificate::CertSign pszMessage=" + message_base64 + "\n",
             "Certificate::CertSign pszSignedData=" + signature_a + "\n",
             std::string("Enter Certificate::GetCSR-->lPublicKeyBlobLen:2048\n"),
             std::string("Certificate::GetCSR-->nOutPublicKeyBlobLen:140\n"),
             std::string("Leave IsCertExist = true\n"), std::string("Leave IsCertExist = false\n"),
             std::string("Certificate::ImportCert-->verifyCertAndPublicKey "
                         "error(nResult=-1,lPublicKeyBlobLen =140)\n")}) {
      EXPECT_NE(log.find(line), std::string::npos) << "missing log line: " << line;
    }
    // The challenge starts with "pw" and the unstructured name with "un", so the logged name,
    // which carries the same token, cannot be mistaken for the password.
    EXPECT_EQ(log.find(challenge), std::string::npos) << "the challenge password was logged";
    EXPECT_EQ(log.find(request_body), std::string::npos) << "the request was logged";
  }

  // A new host process on the same store: what was deleted stays deleted,
  // the rest is still installed and still signs.
  Page page(home_, &password_file_);
  EXPECT_EQ(page.Call("IsCertExist", {serial_a}), -1);
  EXPECT_EQ(page.Call("FindCert", {"E", email_a}), "");
  EXPECT_EQ(page.Call("IsCertExist", {serial_b}), 1);
  const std::string message = "after restart " + token_;
  EXPECT_EQ(
      VerifySignature(certificate_b, message, page.Call("CertSign", {serial_b, Base64(message)})),
      std::string(8, '\0'));
  // DelCert took the key pair along with the certificate, so the import's 1 does not mean the
  // certificate is usable; the IsCertExist answer below tells the two cases apart.
  EXPECT_EQ(page.Call("ImportCert", {certificate_a}), 1)
      << "a certificate whose key is gone installs";
  EXPECT_EQ(page.Call("IsCertExist", {serial_a}), -1) << "but counts as not installed";
  EXPECT_EQ(page.Call("DelCert", {serial_b}), 1);
  EXPECT_EQ(page.Call("IsCertExist", {serial_b}), -1);
}

// Name and key both fit here: the issuer name equals the root's, and the certified key is one the
// host made itself. Only checking the issuer's signature can tell the forgery, and the genuine
// certificate at the end shows that nothing else stood in the way.
TEST_F(CertificateRoadTest, ACertificateThatOnlyNamesTheRootIsRefused) {
  // A CA of the page's own making with the root's exact name and another key.
  int status = -1;
  // -x509 makes the certificate self-signed, and -nodes leaves its key unencrypted so that Issue
  // can sign with it without a passphrase.
  const std::string made = RunCommand(
      "openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 30 -subj "
      "'/C=DE/O=Ardo Development/CN=Ardo Development Root CA' -keyout '" +
          File("impostor_key.pem") + "' -out '" + File("impostor.pem") + "' 2>&1",
      &status);
  ASSERT_EQ(status, 0) << made;
  const std::string email = "f" + token_ + "@ardo.example";
  const std::string store = home_ + "/Library/Keychains/Pelmar.Keychain";
  const std::string serial = "77";
  {
    Page page(home_, &password_file_);
    EXPECT_EQ(page.Call("SetSubject", {"CN=forger" + token_ + ", E=" + email}), 1);
    WriteFile(File("request.pem"), page.Call("GetCSR"));
    // Both digests are tried so that the refusal cannot hang on the hash algorithm of the forged
    // signature.
    for (const char* digest : {"sha256", "sha1"}) {
      const std::string forged = Issue(File("request.pem"), serial, File("impostor.pem"),
                                       File("impostor_key.pem"), digest);
      EXPECT_EQ(page.Call("ImportCert", {forged}), -1) << digest;
    }
    EXPECT_EQ(page.Call("IsCertExist", {serial}), -1);
    EXPECT_EQ(page.Call("FindCert", {"E", email}), "");
    // FindCert matches CN against the issuer, so a forgery that had slipped in would turn up under
    // the root's name.
    EXPECT_EQ(page.Call("FindCert", {"CN", kRootCommonName}), "");
    EXPECT_EQ(page.Call("CertSign", {serial, Base64("pay")}), "");
    EXPECT_EQ(page.Call("DelCert", {serial}), -1);
    EXPECT_EQ(page.Finish(), 0);
  }
  const std::string log = LogText();
  // A -1 alone could come from another failed step; this line pins the refusal to the signature
  // check.
  EXPECT_NE(log.find("Certificate::ImportCert-->verifyIssuerSignature error\n"), std::string::npos);
  // NSS's own tool sees neither the root nor the forged certificate.
  const std::string listed = RunCommand("certutil -L -d 'sql:" + store + "' 2>&1", &status);
  // The listing must succeed first, or the missing names below could merely mean that certutil
  // failed to open the store.
  EXPECT_EQ(status, 0) << listed;
  EXPECT_EQ(listed.find(kRootCommonName), std::string::npos) << listed;
  EXPECT_EQ(listed.find("forger" + token_), std::string::npos) << listed;

  // The same request certified by the root installs.
  Page page(home_, &password_file_);
  // Same request and same serial number as the forgeries; the key pair made by the first page is
  // still in the store, so this import finds it.
  const std::string genuine = Issue(File("request.pem"), serial);
  EXPECT_EQ(page.Call("ImportCert", {genuine}), 1);
  EXPECT_EQ(page.Call("IsCertExist", {serial}), 1);
  EXPECT_EQ(page.Call("FindCert", {"E", email}), serial);
  EXPECT_EQ(page.Finish(), 0);
  const std::string installed = RunCommand("certutil -L -d 'sql:" + store + "' 2>&1", &status);
  // The names absent from the first listing do appear once the import succeeds, which gives that
  // earlier absence its meaning. The root enters the store together with the first certificate it
  // vouches for.
  EXPECT_NE(installed.find(kRootCommonName), std::string::npos) << installed;
  EXPECT_NE(installed.find("forger" + token_), std::string::npos) << installed;
}

// Without a store, each operation that needs one must give its usual failure value, "" or -1,
// while the host keeps running and ends normally.
TEST_F(CertificateRoadTest, WithoutAPasswordTheStoreOperationsFailCleanly) {
  // No --keychain-password-file: creating the store asks, the host declines.
  Page page(home_, nullptr);
  EXPECT_EQ(page.Call("SetSubject", {"CN=nobody" + token_}), 1);
  EXPECT_EQ(page.Call("GetCSR"), "");
  const std::string root = ReadFile(kRootDirectory + "/root_ca.pem");
  // The real root is used so that the certificate itself gives no reason to refuse it; the log
  // line checked at the end names the step that failed.
  EXPECT_EQ(page.Call("ImportCert", {root}), -1);
  EXPECT_EQ(page.Call("IsCertExist", {"1"}), -1);
  EXPECT_EQ(page.Call("FindCert", {"CN", kRootCommonName}), "");
  EXPECT_EQ(page.Call("CertSign", {"1", ""}), "");
  EXPECT_EQ(page.Call("DelCert", {"1"}), -1);
  // Encoding needs no store, so a right answer here shows that the host outlived the failures
  // above.
  EXPECT_EQ(page.Call("Base64Encode", {"still works"}), Base64("still works"));
  EXPECT_EQ(page.Finish(), 0);
  const std::string log = LogText();
  EXPECT_NE(log.find("SetSubject:CN=nobody" + token_ + "\n"), std::string::npos);
  EXPECT_NE(log.find("GetCSR Error\n"), std::string::npos);
  EXPECT_NE(log.find("Certificate::ImportCert-->importCARootCertificate error\n"),
            std::string::npos);
}

TEST_F(CertificateRoadTest, ScriptedApprovalsDecideEachSignature) {
  // The comment and the blank line do not count as answers: this script holds two, sign and then
  // cancel.
  WriteFile(File("answers"), "# one answer per signature\nsign\n\ncancel\n");
  Page page(home_, &password_file_, {"--sign-approval", File("answers")});
  EXPECT_EQ(page.Call("SetSubject", {"CN=signer " + token_}), 1);
  WriteFile(File("request.pem"), page.Call("GetCSR"));
  const std::string certificate = Issue(File("request.pem"), "77");
  ASSERT_EQ(page.Call("ImportCert", {certificate}), 1);
  const std::string message = "pay " + token_;
  // Remembering the log's length here lets the checks below look only at what the signatures
  // wrote.
  const auto log_start = LogText().size();
  // 77 is 4D in hexadecimal, so the serial number's eight bytes are seven zeros and 4D.
  EXPECT_EQ(VerifySignature(certificate, message, page.Call("CertSign", {"77", Base64(message)})),
            std::string("\0\0\0\0\0\0\0\x4D", 8))
      << "the first answer signs";
  EXPECT_EQ(page.Call("CertSign", {"77", Base64(message)}), "") << "the second cancels";
  EXPECT_EQ(page.Call("CertSign", {"77", Base64(message)}), "") << "past the last answer";
  EXPECT_EQ(page.Finish(), 0);
  const std::string log = LogText().substr(log_start);
  const auto first = log.find("CertSign declined by the user\n");
  ASSERT_NE(first, std::string::npos) << log;
  // Searching from first + 1 cannot find the same line again, so a second refusal must have been
  // logged: one for the cancel, one for running out of answers.
  EXPECT_NE(log.find("CertSign declined by the user\n", first + 1), std::string::npos) << log;

  // A file that is not a script of answers stops the host before it starts.
  WriteFile(File("bad answers"), "sign\nyes please\n");
  // The first line of this file is a valid answer and the second is not, so the whole script has
  // to be checked at the start, not answer by answer.
  HostProcess refused({"--sign-approval", File("bad answers")});
  const int status = refused.Finish();
  // Finish returns a wait status, not an exit code: WIFEXITED rules out death by a signal before
  // the code 2 is compared.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
}

}  // namespace
}  // namespace ardo::testing
