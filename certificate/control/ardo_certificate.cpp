/*
 * Holds the plug-in object's settings and its Base64 script methods. Page text goes into
 * fixed-size arrays, cut to fit and zero-terminated, so the accessors can hand out plain C
 * strings. The constructor fills in defaults, the setters replace them, and the destructor wipes
 * the challenge password. The Base64 methods work on a local copy of the text and return an empty
 * string on failure.
 */
#include "certificate/control/ardo_certificate.h"

#include <unistd.h>

#include <cstring>

#include "ardo_build_config.h"
#include "base/secure_wipe.h"
#include "certificate/common/auto_release_buffer.h"
#include "certificate/common/codecs.h"
#include "certificate/common/log.h"
#include "certificate/control/plugin_view.h"

namespace ardo::certificate {
namespace {

// Copies at most size - 1 bytes of text and terminates the copy.
template <size_t Size>
void copyCut(std::array<char, Size>& field, const char* text) {
  // Clearing first removes the tail of a longer earlier value and keeps the last byte zero, as
  // strncpy adds no NUL to text that fills its limit. Null text therefore leaves the field empty.
  field.fill('\0');
  if (text != nullptr) std::strncpy(field.data(), text, Size - 1);
}

std::string readHostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name) != 0) return "default host name";
  // gethostname need not terminate a name that it had to cut.
  name[sizeof name - 1] = '\0';
  return name;
}

// The page's text cut to 4095 bytes, in a zero-filled 4096-byte buffer.
struct PageText {
  explicit PageText(const char* text) {
    if (text != nullptr) std::strncpy(bytes, text, sizeof bytes - 1);
    length = static_cast<int>(std::strlen(bytes));
  }
  char bytes[4096] = {};
  int length = 0;
};

}  // namespace

std::string DefaultSubject() {
  return std::string(
             "C=CN, ST=Ardo, L=Ardo, O=OFFICE, OU=THIS-PC, SN=1111222233334444, CN=ARDOUSER, "
             "G=3975136, T=Title, E=") +
         ARDO_SERVICE_EMAIL;
}

std::unique_ptr<ArdoCertificate> ArdoCertificate::plugInViewWithArguments(
    const host::PluginArguments& arguments) {
  return std::make_unique<ArdoCertificate>(arguments);
}

ArdoCertificate::ArdoCertificate(const host::PluginArguments& arguments)
    : pluginArguments(arguments), host_name_(readHostName()) {
  copyCut(m_szSubject, DefaultSubject().c_str());
  copyCut(m_szUnstructuredName, "default");
  copyCut(m_szChallengePassword, ARDO_DEFAULT_CHALLENGE_PASSWORD);
}

ArdoCertificate::~ArdoCertificate() {
  SecureWipe(m_szChallengePassword.data(), m_szChallengePassword.size());
}

void ArdoCertificate::webPlugInInitialize() {
  registerPluginView();
  appkit::NSBundle::loadNibNamed("PluginView", *this);
}

// Takes ownership: the objects live until this one is destroyed.
void ArdoCertificate::adoptNibObject(std::unique_ptr<appkit::NSView> object) {
  nibObjects_.push_back(std::move(object));
}

// Returns 1 even if the subject was cut or null; the log line shows what was stored.
int32_t ArdoCertificate::SetSubject(const char* subject) {
  copyCut(m_szSubject, subject);
  Log::GetInstance()->WriteLine("SetSubject:%s", m_szSubject.data());
  return 1;
}

int32_t ArdoCertificate::SetChallengeUnstructureName(const char* unstructured_name,
                                                     const char* challenge_password) {
  copyCut(m_szUnstructuredName, unstructured_name);
  copyCut(m_szChallengePassword, challenge_password);
  // The challenge password is a secret: only the name is logged.
  Log::GetInstance()->WriteLine("SetChallengeUnstructureName:%s", m_szUnstructuredName.data());
  return 1;
}

std::string ArdoCertificate::Base64Encode(const char* text) {
  PageText input(text);
  // Room for padding and the NUL at every length: 4 bytes give 16 / 3 + 20 = 25 where 9 are
  // needed, and the longest input, 4095, gives 5480 where 5461 are needed.
  int size = (4 * input.length) / 3 + 20;
  AutoReleaseBuffer<char> output(new char[static_cast<size_t>(size)]());
  int encoded = 0;
  if (Base64_Encode(reinterpret_cast<const unsigned char*>(input.bytes), input.length,
                    output.GetBuffer(), size - 1, &encoded) != 0) {
    return "";
  }
  output[static_cast<size_t>(encoded)] = '\0';
  return output.GetBuffer();
}

std::string ArdoCertificate::Base64Decode(const char* text) {
  // Longer text is cut to 4095 characters, which is not a multiple of 4, so it decodes to the
  // empty string.
  PageText input(text);
  int size = (4 * input.length) / 3 + 20;
  AutoReleaseBuffer<unsigned char> output(new unsigned char[static_cast<size_t>(size)]());
  int decoded = 0;
  // Passing size - 1 keeps a byte free for the zero stored below, which Base64_Decode does not
  // write. Groups decoded before a bad one are discarded.
  if (Base64_Decode(input.bytes, input.length, output.GetBuffer(), size - 1, &decoded) != 0) {
    return "";
  }
  output[static_cast<size_t>(decoded)] = 0;
  // Text for the page: the bytes up to the first zero among them.
  return reinterpret_cast<const char*>(output.GetBuffer());
}

}  // namespace ardo::certificate
