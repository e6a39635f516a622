/*
 * Opens an IBIS-AMI model library with dlopen and resolves its entry points by name. It succeeds
 * only when AMI_Init and AMI_Close both resolve; AMI_GetWave may stay null.
 */
#include "tools/amisim/ami_library.h"

#include <dlfcn.h>

namespace amisim {

bool loadAmiLibrary(const std::string& path, AmiLibrary* out, std::string* error) {
  // A bare file name would send dlopen searching the library path.
  const std::string name = path.find('/') == std::string::npos ? "./" + path : path;
  // RTLD_NOW resolves every symbol at load, so unresolved references fail here rather than in a
  // later call.
  void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    *error = std::string("cannot load ") + path + ": " + (reason != nullptr ? reason : "unknown");
    return false;
  }
  AmiLibrary lib;
  lib.path = path;
  lib.handle = handle;
  lib.init = reinterpret_cast<ibis_ami::InitFn>(dlsym(handle, ibis_ami::kInitName));
  lib.getWave = reinterpret_cast<ibis_ami::GetWaveFn>(dlsym(handle, ibis_ami::kGetWaveName));
  lib.close = reinterpret_cast<ibis_ami::CloseFn>(dlsym(handle, ibis_ami::kCloseName));
  if (lib.init == nullptr || lib.close == nullptr) {
    *error = path + " does not export AMI_Init and AMI_Close";
    return false;
  }
  *out = lib;
  return true;
}

}  // namespace amisim
