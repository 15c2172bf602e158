// What the file system under a directory charges for the steps a rebuild takes for each table:
// making a folder, creating a small file, renaming one (over nothing, over a file whose bytes have
// lasted, over one that another name still holds), dropping one, and overwriting a few bytes where
// they stand. Each figure is the mean of `count` operations on files of 160 bytes (a journal's
// size), each in a folder of its own, as a batch of rebuilds has them.
//
//   fs_costs DIR [count]      DIR: an empty or missing folder on the file system to measure
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace {

const std::string kBytes(160, 'x');

bool writeSmall(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | flags, 0644);
  if (fd < 0) return false;
  const bool ok = ::write(fd, kBytes.data(), kBytes.size()) == static_cast<ssize_t>(kBytes.size());
  return ::close(fd) == 0 && ok;
}

class Probe {
 public:
  Probe(std::string dir, int count) : dir_(std::move(dir)), count_(count) {}

  std::string at(int i, const char* name) const { return dir_ + "/d" + std::to_string(i) + "/" + name; }

  // Makes everything written so far last, as a batch's barrier does.
  void barrier() const {
    const int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
      ::syncfs(fd);
      ::close(fd);
    }
  }

  // Runs step for each folder and prints the mean time; false when a step failed.
  bool time(const char* what, const std::function<bool(int)>& step) const {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count_; ++i)
      if (!step(i)) {
        std::fprintf(stderr, "fs_costs: %s failed at %d\n", what, i);
        return false;
      }
    const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-52s %8.1f us\n", what, us / count_);
    return true;
  }

 private:
  std::string dir_;
  int count_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: fs_costs DIR [count]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const int count = argc > 2 ? std::atoi(argv[2]) : 256;
  if (count <= 0 || (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)) {
    std::fprintf(stderr, "fs_costs: cannot use %s\n", dir.c_str());
    return 2;
  }
  const Probe p(dir, count);
  const auto rename = [&](const char* from, const char* to) {
    return [&p, from, to](int i) { return ::rename(p.at(i, from).c_str(), p.at(i, to).c_str()) == 0; };
  };
  const auto create = [&](const char* name) { return [&p, name](int i) { return writeSmall(p.at(i, name), O_EXCL); }; };
  bool ok =
      p.time("make a folder", [&](int i) { return ::mkdir((dir + "/d" + std::to_string(i)).c_str(), 0755) == 0; });
  ok = ok && p.time("create a file of 160 bytes", create("journal"));
  p.barrier();
  ok = ok && p.time("create another, the first lasting", create("journal.new"));
  p.barrier();
  ok = ok && p.time("rename it over the first (both lasting)", rename("journal.new", "journal"));
  ok = ok && p.time("create one more", create("journal.new"));
  p.barrier();
  ok = ok && p.time("link the one in place under a second name",
                    [&](int i) { return ::link(p.at(i, "journal").c_str(), p.at(i, "journal.kept").c_str()) == 0; });
  ok = ok && p.time("rename over it (a second name holds it)", rename("journal.new", "journal"));
  ok = ok && p.time("rename to a free name", rename("journal", "journal.moved"));
  p.barrier();
  ok = ok && p.time("overwrite 4 bytes where they stand", [&](int i) {
    const int fd = ::open(p.at(i, "journal.moved").c_str(), O_WRONLY);
    const bool wrote = fd >= 0 && ::pwrite(fd, "done", 4, 21) == 4;
    return fd >= 0 && ::close(fd) == 0 && wrote;
  });
  ok = ok &&
       p.time("drop a file whose bytes lasted", [&](int i) { return ::unlink(p.at(i, "journal.kept").c_str()) == 0; });
  ok = ok && p.time("create an empty file", [&](int i) {
    const int fd = ::open(p.at(i, "mark").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    return fd >= 0 && ::close(fd) == 0;
  });
  p.barrier();
  ok = ok && p.time("drop an empty file that lasted", [&](int i) { return ::unlink(p.at(i, "mark").c_str()) == 0; });
  return ok ? 0 : 1;
}
