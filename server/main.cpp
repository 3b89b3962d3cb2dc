/*
 * Hands the arguments after the program name, and standard input, to RunCommandLine. Its result is
 * the exit status.
 */
#include <iostream>
#include <string>
#include <vector>

#include "server/admin.h"

int main(int argc, char** argv) {
  return RunCommandLine(std::vector<std::string>(argv + 1, argv + argc), std::cin);
}
