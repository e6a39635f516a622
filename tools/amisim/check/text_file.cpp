/*
 * Reads a whole file into a string in binary mode, so line endings arrive unchanged; only a failed
 * open is reported.
 */
#include "tools/amisim/check/text_file.h"

#include <fstream>
#include <sstream>

namespace amisim {

bool readTextFile(const std::string& path, std::string* text, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read " + path;
    return false;
  }
  std::ostringstream s;
  s << in.rdbuf();
  *text = s.str();
  return true;
}

}  // namespace amisim
