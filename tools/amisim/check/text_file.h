// Whole files as text, for the readers of .ibs files and test data.
#pragma once

#include <string>

namespace amisim {

// The file's bytes; false with "cannot read PATH" when it cannot be opened.
bool readTextFile(const std::string& path, std::string* text, std::string* error);

}  // namespace amisim
