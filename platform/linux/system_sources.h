// The system's machine-identity and random sources on Linux, which the
// password bundle chooses for password protection (password/control/bundle.cpp).
#pragma once

#include "password/protection/machine_identifiers.h"
#include "password/protection/random_source.h"

namespace ardo::platform_linux {

password::MountTable& SystemMountTable();
password::InterfaceRegistry& SystemInterfaceRegistry();
password::RandomSource& SystemRandomSource();

}  // namespace ardo::platform_linux
