#pragma once
// The command line of natterly-server: member and room administration on the database,
// and "serve". Returns the process exit code (0 done, 1 failed, 2 bad arguments).

#include <istream>
#include <string>
#include <vector>

int RunCommandLine(const std::vector<std::string>& args, std::istream& input);
