/*
 * Turns one fuzz input into the files of a table family and back. splitInput slices the input by
 * its two length words, joinParts writes those words and appends the parts, and
 * ScratchTable::write puts each part at a fixed path on every input. An empty part deletes its
 * file, so nothing from a previous input remains.
 */
#include "table_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace fuzzing {
namespace {

std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}

void writeOrRemove(const std::string& path, std::span<const std::uint8_t> bytes) {
  // An empty part means the file must be absent; the unlink result is ignored because the file may
  // already be gone.
  if (bytes.empty()) {
    unlink(path.c_str());
    return;
  }
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();  // the scratch directory is ours: failing here is a harness fault
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) std::abort();
    done += static_cast<std::size_t>(n);
  }
  close(fd);
}

}  // namespace

TableParts splitInput(const std::uint8_t* data, std::size_t size) {
  TableParts parts;
  // Without room for both length words, the whole input is taken as the .DB.
  if (size < 8) {
    parts.db = {data, size};
    return parts;
  }
  std::size_t dbLen = le32(data), pxLen = le32(data + 4);
  const std::size_t rest = size - 8;
  // Lengths are clamped in order, .DB first: for size 20 with header lengths 100 and 5, rest is
  // 12, so the .DB takes all 12 bytes and .PX and .MB are empty.
  dbLen = std::min(dbLen, rest);
  pxLen = std::min(pxLen, rest - dbLen);
  parts.db = {data + 8, dbLen};
  parts.px = {data + 8 + dbLen, pxLen};
  parts.mb = {data + 8 + dbLen + pxLen, rest - dbLen - pxLen};
  return parts;
}

std::vector<std::uint8_t> joinParts(std::span<const std::uint8_t> db, std::span<const std::uint8_t> px,
                                    std::span<const std::uint8_t> mb) {
  // Only the low 32 bits of each length are stored, matching the four bytes le32 reads back in
  // splitInput.
  std::vector<std::uint8_t> out(8);
  for (int i = 0; i < 4; ++i) {
    out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(db.size() >> (8 * i));
    out[static_cast<std::size_t>(4 + i)] = static_cast<std::uint8_t>(px.size() >> (8 * i));
  }
  out.insert(out.end(), db.begin(), db.end());
  out.insert(out.end(), px.begin(), px.end());
  out.insert(out.end(), mb.begin(), mb.end());
  return out;
}

namespace {

std::string scratchRoot() { return std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : ""; }

}  // namespace

ScratchTable::ScratchTable(const std::string& baseName)
    : scratch_("mervo-fuzz", scratchRoot()),
      db_(scratch_.file(baseName + ".DB")),
      px_(scratch_.file(baseName + ".PX")),
      mb_(scratch_.file(baseName + ".MB")) {}

void ScratchTable::write(const TableParts& parts) {
  writeOrRemove(db_, parts.db);
  writeOrRemove(px_, parts.px);
  writeOrRemove(mb_, parts.mb);
}

}  // namespace fuzzing
