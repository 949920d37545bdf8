// The signature approval of a bundle: asks whatever the hosting program
// offers (a dialog in the browser, scripted answers in headless use).
#pragma once

#include <memory>

#include "certificate/service/signature_approval.h"

namespace ardo::certificate {

std::shared_ptr<SignatureApprover> MakeHostSignatureApprover();

}  // namespace ardo::certificate
