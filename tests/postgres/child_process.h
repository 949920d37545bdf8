// Runs a program and waits for it: its standard output and error appended to
// a log file. For the test servers' tools and set-up commands.
#pragma once

#include <string>
#include <vector>

namespace ardo::testing {

// The exit status; -1 when it did not exit normally (126/127: it could not
// change to `directory` or start).
int RunCommand(std::vector<std::string> command, const std::string& log,
               const std::string& directory = "");

}  // namespace ardo::testing
