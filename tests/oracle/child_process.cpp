/*
 * Starts a program with fork and execv, with its stdout and stderr on two pipes. It drains both
 * pipes with poll until both close or a deadline passes, then reaps the child, and kills it with
 * SIGKILL if the deadline came first. runChild fills a ChildResult, which starts out as "not
 * started" and stays so if a pipe or the fork fails. describe reports the first of these that
 * holds: not started, timed out, signal, exit code.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace oracle {

std::string ChildResult::describe() const {
  if (!started) return "not started";
  if (timedOut) return "timed out after the limit";
  if (signal != 0) return "signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
  return "exit " + std::to_string(exitCode);
}

ChildResult runChild(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  ChildResult result;
  int outPipe[2], errPipe[2];
  // O_CLOEXEC keeps the pipe ends from leaking through execv, while dup2 gives the child
  // descriptors 1 and 2 without that flag. If the child kept a stray write end open, the parent's
  // reads would never see end of file.
  if (pipe2(outPipe, O_CLOEXEC) != 0) return result;
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    close(outPipe[0]);
    close(outPipe[1]);
    return result;
  }
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  const pid_t pid = fork();
  if (pid == 0) {
    dup2(outPipe[1], STDOUT_FILENO);
    dup2(errPipe[1], STDERR_FILENO);
    execv(args[0], args.data());
    // Reached only when execv fails; _exit skips the exit handlers and stdio buffers copied from
    // the parent, and 127 marks the failure.
    _exit(127);
  }
  // The parent must drop its write ends, or neither pipe reaches end of file while the child is
  // still running.
  close(outPipe[1]);
  close(errPipe[1]);
  if (pid < 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    return result;
  }
  result.started = true;

  const auto deadline = std::chrono::steady_clock::now() + limit;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  while (open > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timedOut = true;
      break;
    }
    const int n = poll(fds, 2, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    for (int i = 0; i < 2; ++i) {
      // POLLHUP and POLLERR are included so that a closed pipe is read once more, returns 0 and is
      // retired; a pipe already retired has fd -1 and is skipped.
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      char buf[65536];
      const ssize_t got = read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (pollfd& f : fds)
    if (f.fd >= 0) close(f.fd);
  // Both pipes are closed; the child may still run (it could close them and loop).
  int status = 0;
  // Polls waitpid every 2 ms against the same deadline that bounded the reading.
  while (!result.timedOut) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      result.timedOut = true;
      break;
    }
    usleep(2000);
  }
  if (result.timedOut) {
    kill(pid, SIGKILL);
    // A blocking wait after SIGKILL reaps the child, so no zombie is left behind.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  // After a timeout the signal is the test's own SIGKILL, so it is not recorded as the child's
  // end.
  if (WIFSIGNALED(status) && !result.timedOut) result.signal = WTERMSIG(status);
  return result;
}

}  // namespace oracle
