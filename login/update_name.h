#pragma once
// The file name of a downloaded client. Only ASCII letters, digits and "_" come from the
// version, so the name can never leave AppDir whatever the server sends.

#include <string>

// "Natterly" + version with every byte that is not an ASCII letter or digit made "_" + ".EXE".
std::string UpdateFileName(const std::string& version);
