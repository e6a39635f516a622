// The functions and data a shared library exports, read from its ELF
// dynamic symbol table (without loading it).
#pragma once

#include <string>
#include <vector>

namespace amisim {

// Names of the defined global and weak symbols of the library's .dynsym;
// false with a reason when the file is not a 64-bit ELF shared object.
bool readElfExports(const std::string& path, std::vector<std::string>* names, std::string* error);

}  // namespace amisim
