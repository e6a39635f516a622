/*
 * Runs a function in a forked child and brings back two streams: its returned text through one
 * pipe, and whatever it prints to stdout and stderr through another. The parent polls both pipes
 * until each reaches end of file or a deadline passes, then reaps the child, killing it if time
 * runs out. The exit status, the signal and the timeout together decide whether the outcome counts
 * as finished. signalName turns a signal number into readable text for reports.
 */
#include "tools/amisim/check/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace amisim {

namespace {

// Output is trimmed to this tail, while the result is kept whole.
constexpr std::size_t kOutputTail = 4096;  // bytes of the child's own output kept

// Retries interrupted and partial writes. On any other error, or a zero-byte write, it stops
// silently and the parent gets a truncated result.
void writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

[[noreturn]] void childMain(const std::function<std::string()>& work, int resultFd, int outputFd,
                            const std::string& workDir) {
  // The model's prints land in the output pipe, so the parent can show them without mixing them
  // into the result.
  dup2(outputFd, STDOUT_FILENO);
  dup2(outputFd, STDERR_FILENO);
  close(outputFd);
  int status = 0;
  // A failed chdir exits with status 3 without running the work, so the parent sees an exit code
  // and no result.
  if (!workDir.empty() && chdir(workDir.c_str()) != 0) {
    status = 3;
  } else {
    writeAll(resultFd, work());
  }
  close(resultFd);
  // _exit: no atexit handlers or static destructors of the parent's image,
  // which the model may have left in any state.
  _exit(status);
}

// Reads what is available on fd into *text; false at end of file.
bool drain(int fd, std::string* text, std::size_t keepTail) {
  char buf[8192];
  const ssize_t n = read(fd, buf, sizeof buf);
  if (n < 0) return errno == EINTR || errno == EAGAIN;
  if (n == 0) return false;
  text->append(buf, static_cast<std::size_t>(n));
  // The buffer is allowed to reach twice keepTail before being cut back to keepTail, which keeps
  // erases rare. Example with 4096: at 8193 bytes it drops to the last 4096. A keepTail of 0 keeps
  // everything.
  if (keepTail > 0 && text->size() > 2 * keepTail) text->erase(0, text->size() - keepTail);
  return true;
}

}  // namespace

ChildOutcome runInChild(const std::function<std::string()>& work, double timeLimit,
                        const std::string& workDir) {
  ChildOutcome r;
  int resultPipe[2];
  int outputPipe[2];
  if (pipe(resultPipe) != 0) {
    r.output = std::string("pipe: ") + std::strerror(errno);
    return r;
  }
  if (pipe(outputPipe) != 0) {
    close(resultPipe[0]);
    close(resultPipe[1]);
    r.output = std::string("pipe: ") + std::strerror(errno);
    return r;
  }
  // Flushing first keeps buffered stdio text from being written twice, once by the parent and once
  // by the child's copy.
  std::fflush(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    close(resultPipe[0]);
    close(outputPipe[0]);
    childMain(work, resultPipe[1], outputPipe[1], workDir);
  }
  // The parent must drop its write ends, or the read ends would never see end of file.
  close(resultPipe[1]);
  close(outputPipe[1]);
  if (pid < 0) {
    close(resultPipe[0]);
    close(outputPipe[0]);
    r.output = std::string("fork: ") + std::strerror(errno);
    return r;
  }
  bool resultOpen = true, outputOpen = true;
  const auto deadline = start + std::chrono::duration<double>(timeLimit);
  while (resultOpen || outputOpen) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      r.timedOut = true;
      kill(pid, SIGKILL);
      break;
    }
    // Millisecond truncation rounds down, and the added 1 ms makes poll wait until the deadline
    // instead of waking just before it.
    const int waitMs = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1);
    // poll ignores a negative descriptor, so a pipe that has reached end of file stays in the
    // array without being watched.
    pollfd fds[2] = {{resultOpen ? resultPipe[0] : -1, POLLIN, 0},
                     {outputOpen ? outputPipe[0] : -1, POLLIN, 0}};
    const int ready = poll(fds, 2, waitMs);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    // A hang-up also sets revents; drain then reads 0 bytes and marks that pipe as finished.
    if (fds[0].revents != 0) resultOpen = drain(resultPipe[0], &r.result, 0);
    if (fds[1].revents != 0) outputOpen = drain(outputPipe[0], &r.output, kOutputTail);
  }
  close(resultPipe[0]);
  close(outputPipe[0]);
  // A child that closed its pipes early may still be running: wait for it
  // within the same time limit.
  int status = 0;
  for (;;) {
    // After a kill, the wait blocks, since the child must die. Otherwise it polls every 5 ms until
    // the same deadline.
    const pid_t done = waitpid(pid, &status, r.timedOut ? 0 : WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) break;
    if (done == 0 && std::chrono::steady_clock::now() >= deadline) {
      r.timedOut = true;
      kill(pid, SIGKILL);
    } else if (done == 0) {
      usleep(5000);
    }
  }
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (r.output.size() > kOutputTail) r.output.erase(0, r.output.size() - kOutputTail);
  // A signal is recorded only when it was not our own timeout kill, so a timeout reports timedOut
  // with signal 0.
  if (WIFSIGNALED(status) && !r.timedOut) r.signal = WTERMSIG(status);
  if (WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
  // A clean exit with code 0 is required; the chdir failure's status 3 therefore counts as
  // unfinished.
  r.finished = !r.timedOut && r.signal == 0 && r.exitCode == 0;
  return r;
}

std::string signalName(int signal) {
  // sigabbrev_np returns the name without "SIG", or null for an unknown number, which gives
  // "signal 99"-style text instead.
  const char* abbrev = sigabbrev_np(signal);
  const char* text = strsignal(signal);
  std::string name =
      abbrev != nullptr ? std::string("SIG") + abbrev : "signal " + std::to_string(signal);
  if (text != nullptr) name += std::string(" (") + text + ")";
  return name;
}

}  // namespace amisim
