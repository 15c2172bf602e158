// The program as a process: a scratch folder, a run with its environment, and the modal boxes it
// logged through its MERVO_MODAL_BOX_LOG hook.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace app_test {

class ScratchDir {
 public:
  ScratchDir() {
    char pattern[] = "/tmp/mervo-app-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& Path() const { return path_; }
  std::string File(const std::string& name, const std::string& content) const {
    std::ofstream(path_ / name) << content;
    return (path_ / name).string();
  }
  std::string Folder(const std::string& name) const {
    std::filesystem::create_directories(path_ / name);
    return (path_ / name).string();
  }

 private:
  std::filesystem::path path_;
};

// Runs argv[0] with the current environment, less every MERVO_ and NARV_ variable, plus env.
// Returns the exit code, or 128 + the signal that ended it.
inline int RunProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (entry.rfind("MERVO_", 0) == 0 || entry.rfind("NARV_", 0) == 0) continue;
    if (env.count(entry.substr(0, entry.find('='))) != 0) continue;
    environment.push_back(entry);
  }
  for (const auto& [name, value] : env) environment.push_back(name + "=" + value);
  std::vector<char*> args, envp;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), envp.data()) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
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
    else if (key == "text") {
      std::string text;
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size() && value[i + 1] == 'n') {
          text += '\n';
          ++i;
        } else {
          text += value[i];
        }
      }
      box.text = text;
    }
  }
  return boxes;
}

}  // namespace app_test
