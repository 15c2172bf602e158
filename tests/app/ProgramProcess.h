// The program as a process: a scratch folder, a run with its environment, and what its test build
// reports through its hooks (the modal boxes it logged, the main form's state).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/scratch_dir.h"

extern char** environ;

namespace app_test {

// The shared scratch directory, with the names these tests use.
class ScratchDir {
 public:
  std::filesystem::path Path() const { return dir_.path(); }
  std::string File(const std::string& name, const std::string& content) const { return dir_.write(name, content); }
  std::string Folder(const std::string& name) const { return dir_.folder(name); }

 private:
  mervo::test::ScratchDir dir_{"mervo-app"};
};

// The current environment, less every MERVO_ and NARV_ variable, plus env.
inline std::vector<std::string> EnvironmentWith(const std::map<std::string, std::string>& env) {
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (entry.rfind("MERVO_", 0) == 0 || entry.rfind("NARV_", 0) == 0) continue;
    if (env.count(entry.substr(0, entry.find('='))) != 0) continue;
    environment.push_back(entry);
  }
  for (const auto& [name, value] : env) environment.push_back(name + "=" + value);
  return environment;
}

// A process started with its own environment (EnvironmentWith), its output thrown away unless
// keepOutput; ended when this goes, if it still runs.
class Process {
 public:
  Process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
          bool keepOutput = true) {
    const std::vector<std::string> environment = EnvironmentWith(env);
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!keepOutput) {
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Process() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool Started() const { return pid_ > 0; }
  // The exit code (128 + the signal that ended it) once it has ended; -1 when it still runs after
  // timeout, or never started.
  int Wait(std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (pid_ > 0) {
      int status = 0;
      const pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        pid_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (done < 0 || std::chrono::steady_clock::now() > end) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
};

// Runs argv[0] with EnvironmentWith(env) and waits for it. Returns the exit code, or 128 + the
// signal that ended it.
inline int RunProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
  Process process(argv, env);
  return process.Started() ? process.Wait(std::chrono::minutes(5)) : -1;
}

// Waits until the file exists; false after timeout.
inline bool WaitForFile(const std::filesystem::path& file, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!std::filesystem::exists(file)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A text as the hooks write it, line breaks as "\\n", back to its lines.
inline std::string Unescaped(const std::string& value) {
  std::string text;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size() && value[i + 1] == 'n') {
      text += '\n';
      ++i;
    } else {
      text += value[i];
    }
  }
  return text;
}

// The main form's state as the test build wrote it: "caption", "<control>.enabled" ... (UTF-8,
// line breaks of texts as they were).
inline std::map<std::string, std::string> ReadState(const std::string& file) {
  std::map<std::string, std::string> state;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    state[line.substr(0, equals)] = Unescaped(line.substr(equals + 1));
  }
  return state;
}

struct LoggedBox {
  std::string caption, icon, buttons, text;  // UTF-8; line breaks in text as they were shown
};

inline std::vector<LoggedBox> ReadBoxLog(const std::string& file) {
  std::vector<LoggedBox> boxes;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line == "[box]") {
      boxes.emplace_back();
      continue;
    }
    if (boxes.empty()) continue;
    const std::size_t equals = line.find('=');
    const std::string key = line.substr(0, equals), value = line.substr(equals + 1);
    LoggedBox& box = boxes.back();
    if (key == "caption") box.caption = value;
    else if (key == "icon") box.icon = value;
    else if (key == "buttons") box.buttons = value;
    else if (key == "text") box.text = Unescaped(value);
  }
  return boxes;
}

}  // namespace app_test
