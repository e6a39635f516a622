// Runs a piece of work in a forked child, so that a model that crashes,
// hangs or corrupts memory takes down only the child.
#pragma once

#include <functional>
#include <string>

namespace amisim {

struct ChildOutcome {
  bool finished = false;  // the work ran to its end and its result arrived
  bool timedOut = false;  // killed at the time limit
  int signal = 0;         // the signal that ended the child; 0 when none did
  int exitCode = -1;      // the child's exit status when it exited
  std::string result;     // what the work returned
  std::string output;     // the last few kilobytes the child wrote to stdout and stderr
  double seconds = 0.0;   // wall time
};

// Forks; the child changes into workDir, runs work() and sends back its
// result. The parent waits at most timeLimit seconds, then kills the child.
// The caller must not have started threads (only the calling thread survives
// a fork).
ChildOutcome runInChild(const std::function<std::string()>& work, double timeLimit,
                        const std::string& workDir);

// "SIGSEGV (Segmentation fault)".
std::string signalName(int signal);

}  // namespace amisim
