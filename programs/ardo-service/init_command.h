// ardo-service --init DIR: everything a local run needs in one new folder
// (0700): settings, store, at-rest key, CA, RSA keys and a demo user.
#pragma once

#include <string>
#include <vector>

namespace ardo::service_program {

// `arguments` are those after "--init DIR": --ca-certificate FILE --ca-key
// FILE (copy this CA instead of making one), --rsa-key-dir DIR (copy these
// twenty keys instead of making them), --demo-user NAME, --scrypt-n N.
// Returns the exit status; messages go to standard error.
int RunInit(const std::string& directory, const std::vector<std::string>& arguments);

}  // namespace ardo::service_program
