// An IBIS-AMI model library loaded through dlopen, used only through its
// three standard entry points.
#pragma once

#include <string>

#include "include/ibis_ami.h"

namespace amisim {

struct AmiLibrary {
  std::string path;
  void* handle = nullptr;  // from dlopen; kept open for the life of the process
  ibis_ami::InitFn init = nullptr;
  ibis_ami::GetWaveFn getWave = nullptr;  // null when the library has no AMI_GetWave
  ibis_ami::CloseFn close = nullptr;
};

// Loads the library; false with dlopen's reason, or when AMI_Init or
// AMI_Close is missing. The library is never unloaded: a model that carries
// its own C++ runtime must not be torn down under the process.
bool loadAmiLibrary(const std::string& path, AmiLibrary* out, std::string* error);

}  // namespace amisim
