// Keeping a host's memory out of core files: a host holds what the user typed
// into the password box, which a crash must not write to disk.
#pragma once

namespace ardo::programs {

// Sets the core file size limit to 0 (soft and hard) and marks the process
// not dumpable (PR_SET_DUMPABLE 0, which also keeps other processes of the
// same user from reading its memory). Returns whether both took effect.
bool DisableCoreDumps();

}  // namespace ardo::programs
