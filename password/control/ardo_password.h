// The password plug-in's principal class: one object per element, at once
// the plug-in view and the object page script calls. Page script never
// obtains the typed password; it leaves the object only inside a salted
// digest or an encrypted envelope, as upper-case hex text.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/plugin_arguments.h"
#include "host/script_class.h"
#include "host/web_plugin.h"
#include "password/control/ardo_secure_text_field.h"
#include "platform/appkit/ns_bundle.h"
#include "platform/appkit/ns_view.h"

namespace ardo::password {

class ArdoPassword : public appkit::NSView, public host::WebPlugIn, public appkit::NibOwner {
 public:
  static constexpr int kSaltCapacity = 56;
  static constexpr int kPasswordBufferSize = 128;

  // plugInViewWithArguments: makes the object with initWithArguments:.
  static std::unique_ptr<ArdoPassword> plugInViewWithArguments(
      const host::PluginArguments& arguments);
  explicit ArdoPassword(const host::PluginArguments& arguments);  // initWithArguments:
  ~ArdoPassword() override;

  // The host's calls.
  void webPlugInInitialize() override;
  void webPlugInDestroy() override {}

  // The view resource's calls.
  void adoptNibObject(std::unique_ptr<appkit::NSView> object) override;
  bool connectOutlet(std::string_view outlet, appkit::NSView* object) override;
  void awakeFromNib() override;

  // Script methods.
  void SetSalt(const char* text);
  int32_t GetInputInfo();
  void SetEditFocus() {}
  void ClearText();
  // Salted digests of the password, 40 hex characters, or "" without a salt
  // (see ardo_password_protection.cpp).
  std::string GetSha1Value();
  std::string GetSha1Value2();
  std::string GetSha1Value3();
  // RSA envelopes of the password under the selected built-in key, 256 hex
  // characters, or "" without a salt or when the payload would not fit.
  void SelectRsaKey(int32_t key_index);
  std::string GetRsaPassword();
  std::string GetRsaPassword2();
  std::string GetRsaPassword3();

  // Script properties.
  uint32_t Mode() const { return mode_; }
  uint32_t Version() const { return version_; }
  std::string OnEditFocus() const { return onEditFocus_; }
  std::string OnEditBlur() const { return onEditBlur_; }
  std::string OnEditEnterKeyUp() const { return onEditEnterKeyUp_; }
  void setOnEditFocus(const char* name);
  void setOnEditBlur(const char* name);
  void setOnEditEnterKeyUp(const char* name);

  // Not reachable from script: the box's text as a NUL-terminated string of
  // at most size - 1 bytes, zero-filled to size.
  void GetPassword(char* buffer, int32_t size) const;  // GetPassword:andLen:

  // The box, for the host's delivery of user events; nullptr before the view
  // resource is loaded.
  ArdoSecureTextField* passwordField() const { return textPasswordField; }

  // Salt and key as the protection methods see them.
  int32_t saltLength() const { return m_nSaltLength; }
  const unsigned char* saltData() const { return m_bSaltData.data(); }
  int32_t keyIndex() const { return m_nKeyIndex; }

  // The exposure tables (see ardo_password_script.cpp).
  static const host::ScriptClass<ArdoPassword>& scriptClass();

 private:
  host::PluginArguments pluginArguments;
  appkit::NSView* viewPanel = nullptr;
  ArdoSecureTextField* textPasswordField = nullptr;
  std::array<unsigned char, kSaltCapacity> m_bSaltData{};
  int32_t m_nSaltLength = 0;
  int32_t m_nKeyIndex = 0;
  uint32_t mode_ = 1;
  uint32_t version_ = 1203;
  std::string onEditFocus_;
  std::string onEditBlur_;
  std::string onEditEnterKeyUp_;

  // What the view resource made; owned here, like a nib's top-level objects.
  std::vector<std::unique_ptr<appkit::NSView>> nibObjects_;
};

}  // namespace ardo::password
