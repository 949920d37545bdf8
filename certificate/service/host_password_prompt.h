// The key store's password prompt in a bundle: asks whatever prompt the
// hosting program offers (a dialog in the browser, a file in headless use).
#pragma once

#include <memory>

#include "certificate/keychain/key_store_prompt.h"

namespace ardo::certificate {

std::shared_ptr<keychain::KeyStorePasswordPrompt> MakeHostPasswordPrompt();

}  // namespace ardo::certificate
