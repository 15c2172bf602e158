// A real X server (Xvfb, no window manager) for the program, and what another process sees of it:
// screenshots with xwd, mouse clicks with xdotool.
#pragma once

#include <QImage>

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "ProgramProcess.h"

namespace app_test {

inline bool OnPath(const char* tool) {
  const std::string command = std::string("command -v ") + tool + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// An X server on a display of its own, 1024 x 768 at 24 bits, black behind the windows.
class XServer {
 public:
  XServer() {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const char* args[] = {"Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-br", "-nolisten", "tcp", nullptr};
    if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(args), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    // The server writes its display's number once it takes connections.
    std::string number;
    pollfd ready{fds[0], POLLIN, 0};
    char c = 0;
    while (pid_ > 0 && poll(&ready, 1, 30000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~XServer() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  bool Started() const { return !display_.empty(); }
  const std::string& Display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// An xwd dump (ZPixmap of 24 or 32 bits a pixel, 8 bits a colour, as Xvfb's 24-bit screen gives) as
// an image; null when the file is not one.
inline QImage ReadXwd(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  const std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto field = [&data](std::size_t index) -> std::uint32_t {
    const std::size_t at = index * 4;
    if (at + 4 > data.size()) return 0;
    return std::uint32_t{data[at]} << 24 | std::uint32_t{data[at + 1]} << 16 | std::uint32_t{data[at + 2]} << 8 |
           data[at + 3];
  };
  const std::uint32_t headerSize = field(0), format = field(2), width = field(4), height = field(5);
  const std::uint32_t byteOrder = field(7), bitsPerPixel = field(11), bytesPerLine = field(12);
  const std::uint32_t red = field(14), green = field(15), blue = field(16), colours = field(19);
  const std::size_t pixels = std::size_t{headerSize} + std::size_t{colours} * 12;
  const std::uint32_t step = bitsPerPixel / 8;
  if (format != 2 || (bitsPerPixel != 24 && bitsPerPixel != 32) || red != 0xff0000 || green != 0xff00 || blue != 0xff || width == 0 ||
      width > 16384 || height > 16384 || bytesPerLine < width * step ||
      pixels + std::size_t{bytesPerLine} * height > data.size())
    return {};
  QImage image(static_cast<int>(width), static_cast<int>(height), QImage::Format_RGB32);
  for (std::uint32_t y = 0; y < height; ++y) {
    const unsigned char* row = data.data() + pixels + std::size_t{bytesPerLine} * y;
    for (std::uint32_t x = 0; x < width; ++x) {
      const unsigned char* p = row + std::size_t{x} * step;
      std::uint32_t value = 0;  // the pixel's bytes, least significant first or last
      for (std::uint32_t i = 0; i < step; ++i) value |= std::uint32_t{p[byteOrder == 0 ? i : step - 1 - i]} << (8 * i);
      image.setPixel(static_cast<int>(x), static_cast<int>(y), 0xff000000u | (value & 0xffffffu));
    }
  }
  return image;
}

// The whole screen as xwd, another client of the server, sees it; kept as file, and beside it as
// file.png for a person to look at.
inline QImage Screenshot(const XServer& x, const std::string& file) {
  std::filesystem::remove(file);
  if (RunProcess({"xwd", "-root", "-silent", "-display", x.Display(), "-out", file}, {}) != 0) return {};
  QImage shot = ReadXwd(file);
  if (!shot.isNull()) shot.save(QString::fromStdString(file + ".png"), "PNG");
  return shot;
}

// Screenshots until one satisfies done; the last one taken (null when none did before timeout).
inline QImage WaitForScreen(const XServer& x, const std::string& file, const std::function<bool(const QImage&)>& done,
                            std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    QImage shot = Screenshot(x, file);
    if (!shot.isNull() && done(shot)) return shot;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return {};
}

// A left click at a point of the screen, through the X server as a user's would come; then the
// pointer goes to the screen's corner, where it hovers over nothing.
inline bool ClickAt(const XServer& x, int left, int top) {
  return RunProcess({"xdotool", "mousemove", "--sync", std::to_string(left), std::to_string(top), "click", "1",
                     "mousemove", "--sync", "0", "0"},
                    {{"DISPLAY", x.Display()}}) == 0;
}

}  // namespace app_test
