// ardo-service users add|passwd|remove|list: the site's users from the
// command line, on whichever store the settings name, safe while the service
// runs on that store (each change is one statement).
#pragma once

#include <string>
#include <vector>

#include "service/password_verifier.h"
#include "service/sealed_secret.h"
#include "service/store.h"

namespace ardo::service_program {

// `arguments` are those after "users".
int RunUsers(const std::vector<std::string>& arguments);

// Writes `name`'s record for `password` with `digest_form` (0 for none),
// replacing any record of that name; warns on standard error that a digest
// form keeps a password-equivalent. The one way users are made, also by
// --init. False, with the reason on standard error, for a name that does
// not fit.
bool WriteUser(service::Store& store, const std::string& name, const std::string& password,
               int digest_form, const service::SealingKey& sealing_key,
               const service::ScryptCost& cost);

}  // namespace ardo::service_program
