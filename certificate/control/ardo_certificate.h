// The certificate plug-in's principal class: one object per element, at
// once the plug-in view and the object page script calls. It keeps the
// settings of the next certification request and the public key blob of its
// last one; the certificate methods hand over to the process-wide service.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/plugin_arguments.h"
#include "host/script_class.h"
#include "host/web_plugin.h"
#include "platform/appkit/ns_bundle.h"
#include "platform/appkit/ns_view.h"

namespace ardo::certificate {

class ArdoCertificate : public appkit::NSView, public host::WebPlugIn, public appkit::NibOwner {
 public:
  static constexpr size_t kSubjectSize = 1024;
  static constexpr size_t kShortTextSize = 32;
  static constexpr size_t kKeyBlobSize = 2048;

  static std::unique_ptr<ArdoCertificate> plugInViewWithArguments(
      const host::PluginArguments& arguments);
  explicit ArdoCertificate(const host::PluginArguments& arguments);  // initWithArguments:
  ~ArdoCertificate() override;

  void webPlugInInitialize() override;
  void webPlugInDestroy() override {}

  void adoptNibObject(std::unique_ptr<appkit::NSView> object) override;
  bool connectOutlet(std::string_view, appkit::NSView*) override { return false; }
  void awakeFromNib() override {}

  // Script methods of this object.
  int32_t SetSubject(const char* subject);
  int32_t SetChallengeUnstructureName(const char* unstructured_name,
                                      const char* challenge_password);  // ...ChallengePassword:
  std::string Base64Encode(const char* text);
  std::string Base64Decode(const char* text);

  // Script methods over the certificate service (ardo_certificate_store_methods.cpp).
  std::string FindCert(const char* criterion, const char* value);  // FindCert:Value:
  int32_t IsCertExist(const char* serial_number);
  int32_t DelCert(const char* serial_number);
  int32_t ImportCert(const char* certificate);
  std::string CertSign(const char* serial_number, const char* message);  // CertSign:Message:
  std::string GetCSR();

  // Script properties.
  uint32_t Version() const { return version_; }
  std::string HostName() const { return host_name_; }

  // The request settings and the key blob, for the certificate service.
  const char* subject() const { return m_szSubject.data(); }
  const char* unstructuredName() const { return m_szUnstructuredName.data(); }
  const char* challengePassword() const { return m_szChallengePassword.data(); }
  unsigned char* publicKeyBlob() { return m_bPublicKeyBlob.data(); }
  int32_t& publicKeyBlobLength() { return m_lPublicKeyBlobLen; }
  const unsigned char* privateKeyBlob() const { return m_bPrivateKeyBlob.data(); }
  int32_t privateKeyBlobLength() const { return m_lPrivateKeyBlobLen; }

  static const host::ScriptClass<ArdoCertificate>& scriptClass();

 private:
  host::PluginArguments pluginArguments;
  std::array<char, kSubjectSize> m_szSubject{};
  std::array<char, kShortTextSize> m_szUnstructuredName{};
  std::array<char, kShortTextSize> m_szChallengePassword{};
  std::array<unsigned char, kKeyBlobSize> m_bPublicKeyBlob{};
  int32_t m_lPublicKeyBlobLen = 0;
  std::array<unsigned char, kKeyBlobSize> m_bPrivateKeyBlob{};
  int32_t m_lPrivateKeyBlobLen = 0;
  uint32_t version_ = 1203;
  std::string host_name_;

  std::vector<std::unique_ptr<appkit::NSView>> nibObjects_;
};

// The subject of a request until the page sets one.
std::string DefaultSubject();

}  // namespace ardo::certificate
