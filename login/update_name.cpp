/*
 * Keeps the version's ASCII letters and digits and turns every other byte into "_", so "1.2" gives
 * "1_2".
 */
#include "login/update_name.h"

std::string UpdateFileName(const std::string& version) {
  std::string name = "Natterly";
  for (char c : version) {
    bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    name += alnum ? c : '_';
  }
  return name + ".EXE";
}
