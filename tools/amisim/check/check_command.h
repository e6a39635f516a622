// `amisim check`: conformance checks and golden-data replays of a model.
#pragma once

namespace amisim {

// argv[0] is "check". Returns the process exit status: 0 when no check
// failed, 1 when one did, 2 for a usage error.
int runCheckCommand(int argc, char** argv);

}  // namespace amisim
