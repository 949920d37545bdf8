// What page script sees of ArdoPassword: exactly the methods and properties
// of these tables. Everything else the class has is listed as hidden, so
// that a host asking about it learns that it is excluded.
#include <array>
#include <string_view>

#include "password/control/ardo_password.h"

namespace ardo::password {
namespace {

using host::bindMethod;
using host::bindProperty;
using host::bindReadOnlyProperty;
using host::PasswordUse;

// The digests and envelopes: what the host keeps from the page until the
// user has finished typing.
constexpr PasswordUse kReads = PasswordUse::reads;

const std::array kMethods{
    bindMethod<&ArdoPassword::SetSalt>("SetSalt:", "SetSalt"),
    bindMethod<&ArdoPassword::GetSha1Value>("GetSha1Value", "GetSha1Value", kReads),
    bindMethod<&ArdoPassword::GetSha1Value2>("GetSha1Value2", "GetSha1Value2", kReads),
    bindMethod<&ArdoPassword::GetSha1Value3>("GetSha1Value3", "GetSha1Value3", kReads),
    bindMethod<&ArdoPassword::GetRsaPassword>("GetRsaPassword", "GetRsaPassword", kReads),
    bindMethod<&ArdoPassword::GetRsaPassword2>("GetRsaPassword2", "GetRsaPassword2", kReads),
    bindMethod<&ArdoPassword::GetRsaPassword3>("GetRsaPassword3", "GetRsaPassword3", kReads),
    bindMethod<&ArdoPassword::SelectRsaKey>("SelectRsaKey:", "SelectRsaKey"),
    bindMethod<&ArdoPassword::GetInputInfo>("GetInputInfo", "GetInputInfo"),
    bindMethod<&ArdoPassword::SetEditFocus>("SetEditFocus", "SetEditFocus"),
    bindMethod<&ArdoPassword::ClearText>("ClearText", "ClearText", PasswordUse::changes),
};

// GetPassword:andLen: must stay here, since it hands out the plain text. The property accessors
// are hidden as selectors because script reaches them through kProperties.
constexpr std::array<std::string_view, 16> kHiddenSelectors{
    "GetPassword:andLen:",
    "initWithArguments:",
    "dealloc",
    "awakeFromNib",
    "webPlugInInitialize",
    "objectForWebScript",
    "webPlugInDestroy",
    "setOnEditFocus:",
    "setOnEditBlur:",
    "setOnEditEnterKeyUp:",
    "Mode",
    "Version",
    "OnEditFocus",
    "OnEditBlur",
    "OnEditEnterKeyUp",
    "plugInViewWithArguments:",
};

// Mode and Version are bound without a setter, so their set entry is null and script cannot assign
// them.
const std::array kProperties{
    bindReadOnlyProperty<&ArdoPassword::Mode>("Mode"),
    bindReadOnlyProperty<&ArdoPassword::Version>("Version"),
    bindProperty<&ArdoPassword::OnEditFocus, &ArdoPassword::setOnEditFocus>("OnEditFocus"),
    bindProperty<&ArdoPassword::OnEditBlur, &ArdoPassword::setOnEditBlur>("OnEditBlur"),
    bindProperty<&ArdoPassword::OnEditEnterKeyUp, &ArdoPassword::setOnEditEnterKeyUp>(
        "OnEditEnterKeyUp"),
};

// A key in neither table, such as "mode", is excluded as well.
constexpr std::array<std::string_view, 6> kHiddenKeys{
    "pluginArguments", "viewPanel",     "textPasswordField",
    "m_bSaltData",     "m_nSaltLength", "m_nKeyIndex",
};

}  // namespace

const host::ScriptClass<ArdoPassword>& ArdoPassword::scriptClass() {
  // Built once, at the first call, and alive until the program ends, so callers may keep the
  // returned reference.
  static const host::ScriptClass<ArdoPassword> script_class{kMethods, kHiddenSelectors, kProperties,
                                                            kHiddenKeys};
  return script_class;
}

}  // namespace ardo::password
