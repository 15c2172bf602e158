// Sorting more fixed-size entries than memory should hold: an external merge sort.
//
// Entries gather in a buffer of at most memoryBytes (taken whole at the first entry: size it to the
// entries when they are fewer; each entry counts its size and 8 bytes of sorting index). A full buffer is sorted (stable) and written
// as a run file into the caller's folder (a rebuild's own folder, never among the tables); finish()
// merges the runs, one buffered reader per run and a heap of their current entries, and hands the
// entries out in order. Memory stays near memoryBytes however many entries come (while merging,
// at least 64 KB a run: a 2 GB table in runs of the default size takes 64 of them); time is
// n log n in the entries, and each entry is written and read once more per run it passes through.
// Entries that sort equal come out in the order they were added. The run files are removed by
// finish() and by the destructor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "paradox/file_system.h"
#include "paradox/key_compare.h"
#include "paradox/status.h"

namespace vell {

class ExternalSorter {
 public:
  static constexpr std::size_t kDefaultMemoryBytes = std::size_t{32} << 20;
  using Less = std::function<bool(const std::uint8_t* a, const std::uint8_t* b)>;
  // Called once per entry, in order; returning false stops the merge (finish() then succeeds).
  using Sink = std::function<bool(std::span<const std::uint8_t> entry)>;
  // Optional: the leading part of an entry's place in `less`'s order (px::SortPrefix). The buffer is
  // then sorted by prefixes kept side by side, and `less` looks at entries only where they tie:
  // far fewer reads all over the buffer.
  using Prefix = std::function<px::SortPrefix(const std::uint8_t* entry)>;

  // entrySize > 0. The folder must exist; run files are named "sort-run-N" in it. With no folder
  // (empty) nothing is written: every entry stays in memory, past memoryBytes if need be.
  ExternalSorter(px::FileSystem& fileSystem, std::string folder, std::size_t entrySize, Less less,
                 std::size_t memoryBytes = kDefaultMemoryBytes, Prefix prefix = {});

  // What each buffered entry costs in memory: its bytes and the sort's index and scratch.
  static std::size_t bytesPerEntry(std::size_t entrySize, bool prefixed);
  ~ExternalSorter();
  ExternalSorter(const ExternalSorter&) = delete;
  ExternalSorter& operator=(const ExternalSorter&) = delete;

  // entry.size() must be entrySize.
  px::Status add(std::span<const std::uint8_t> entry);
  px::Status finish(const Sink& sink);

  std::uint64_t size() const { return added_; }
  std::size_t runs() const { return runPaths_.size(); }

 private:
  px::Status spill();
  px::Status merge(const Sink& sink);
  std::vector<std::uint32_t> sortedOrder() const;
  void removeRuns();

  px::FileSystem& fileSystem_;
  std::string folder_;
  std::size_t entrySize_;
  Less less_;
  Prefix prefix_;
  std::size_t memoryBytes_;
  std::size_t capacity_;  // entries the buffer holds before it is spilled
  std::vector<std::uint8_t> buffer_;
  std::vector<std::string> runPaths_;
  std::uint64_t added_ = 0;
};

}  // namespace vell
