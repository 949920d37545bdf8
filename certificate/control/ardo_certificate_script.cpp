// What page script sees of ArdoCertificate: exactly the methods and the two
// properties of these tables; every other selector and field is hidden.
#include <array>
#include <string_view>

#include "certificate/control/ardo_certificate.h"

namespace ardo::certificate {
namespace {

using host::bindMethod;
using host::bindReadOnlyProperty;

const std::array kMethods{
    bindMethod<&ArdoCertificate::FindCert>("FindCert:Value:", "FindCert"),
    bindMethod<&ArdoCertificate::IsCertExist>("IsCertExist:", "IsCertExist"),
    bindMethod<&ArdoCertificate::DelCert>("DelCert:", "DelCert"),
    bindMethod<&ArdoCertificate::ImportCert>("ImportCert:", "ImportCert"),
    bindMethod<&ArdoCertificate::CertSign>("CertSign:Message:", "CertSign"),
    bindMethod<&ArdoCertificate::SetChallengeUnstructureName>(
        "SetChallengeUnstructureName:ChallengePassword:", "SetChallenge"),
    bindMethod<&ArdoCertificate::SetSubject>("SetSubject:", "SetSubject"),
    bindMethod<&ArdoCertificate::GetCSR>("GetCSR", "GetCSR"),
    bindMethod<&ArdoCertificate::Base64Encode>("Base64Encode:", "Base64Encode"),
    bindMethod<&ArdoCertificate::Base64Decode>("Base64Decode:", "Base64Decode"),
};
static_assert(kMethods.size() == 10, "the page sees exactly ten methods");

constexpr std::array<std::string_view, 9> kHiddenSelectors{
    "initWithArguments:",       "dealloc",          "awakeFromNib", "webPlugInInitialize",
    "objectForWebScript",       "webPlugInDestroy", "Version",      "HostName",
    "plugInViewWithArguments:",
};

const std::array kProperties{
    bindReadOnlyProperty<&ArdoCertificate::Version>("Version"),
    bindReadOnlyProperty<&ArdoCertificate::HostName>("HostName"),
};

constexpr std::array<std::string_view, 8> kHiddenKeys{
    "pluginArguments",  "m_szSubject",         "m_szUnstructuredName", "m_szChallengePassword",
    "m_bPublicKeyBlob", "m_lPublicKeyBlobLen", "m_bPrivateKeyBlob",    "m_lPrivateKeyBlobLen",
};

}  // namespace

const host::ScriptClass<ArdoCertificate>& ArdoCertificate::scriptClass() {
  static const host::ScriptClass<ArdoCertificate> script_class{kMethods, kHiddenSelectors,
                                                               kProperties, kHiddenKeys};
  return script_class;
}

}  // namespace ardo::certificate
