// What `amisim check` needs from an .ibs file: each [Model]'s
// [Algorithmic Model] executables and its [AMI Test Configuration] blocks.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace amisim {

struct AmiExecutable {
  std::string platform;  // e.g. Linux_gcc_64
  std::string library;   // relative to the .ibs file's folder
  std::string amiFile;   // relative to the .ibs file's folder
  int line = 0;
};

struct AmiTestConfiguration {
  std::string name;
  std::map<std::string, std::string> fields;  // subparameter -> value as written
  int line = 0;
};

struct IbisAmiModel {
  std::string name;
  std::vector<AmiExecutable> executables;  // in file order; Executable_index counts from 1
  std::vector<AmiTestConfiguration> tests;
};

struct IbisFile {
  std::string version;               // [IBIS Ver]
  std::string directory;             // the file's folder, where its relative paths start
  std::vector<IbisAmiModel> models;  // only models with an [Algorithmic Model]
};

bool readIbisFile(const std::string& path, IbisFile* out, std::string* error);
bool parseIbisText(const std::string& text, IbisFile* out, std::string* error);

// The Executable platform name of the machine this program runs on, e.g.
// "Linux_gcc_64"; empty where none applies.
std::string thisPlatform();

}  // namespace amisim
