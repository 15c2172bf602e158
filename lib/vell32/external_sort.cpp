#include "external_sort.h"

#include <algorithm>
#include <numeric>

#include "paradox/file_io.h"

namespace vell {
namespace {

constexpr std::size_t kMinReadBytes = 64 << 10;

// One run being merged: a window of its entries, refilled as the merge takes them.
class RunReader {
 public:
  RunReader(px::InputFile file, std::size_t entrySize, std::size_t windowBytes)
      : file_(std::move(file)), entrySize_(entrySize),
        window_(std::max(entrySize, windowBytes / entrySize * entrySize)) {}

  // Moves to the next entry; false at the run's end (status() says whether reading failed).
  bool next() {
    at_ += entrySize_;
    if (at_ < filled_) return true;
    const std::uint64_t done = fileOffset_;
    std::size_t got = 0;
    status_ = file_.readAt(done, window_, got);
    if (!status_.ok()) return false;
    got = got / entrySize_ * entrySize_;  // a cut entry at the end is not one
    fileOffset_ += got;
    filled_ = got;
    at_ = 0;
    return got > 0;
  }
  const std::uint8_t* entry() const { return window_.data() + at_; }
  const px::Status& status() const { return status_; }

 private:
  px::InputFile file_;
  std::size_t entrySize_;
  std::vector<std::uint8_t> window_;
  std::size_t filled_ = 0;
  std::size_t at_ = 0;
  std::uint64_t fileOffset_ = 0;
  px::Status status_ = px::Status::success();
};

}  // namespace

// An entry of the buffer as the sort moves it when prefixes are given.
struct PrefixedEntry {
  px::SortPrefix prefix;
  std::uint32_t index;
};

std::size_t ExternalSorter::bytesPerEntry(std::size_t entrySize, bool prefixed) {
  // Its bytes, its place in the index and the stable sort's scratch (half as many again).
  return entrySize + 2 * sizeof(std::uint32_t) + (prefixed ? sizeof(PrefixedEntry) * 3 / 2 : 0);
}

ExternalSorter::ExternalSorter(px::FileSystem& fileSystem, std::string folder, std::size_t entrySize, Less less,
                               std::size_t memoryBytes, Prefix prefix)
    : fileSystem_(fileSystem), folder_(std::move(folder)), entrySize_(entrySize), less_(std::move(less)),
      prefix_(std::move(prefix)), memoryBytes_(std::max(memoryBytes, 2 * entrySize)),
      capacity_(std::clamp<std::size_t>(memoryBytes_ / bytesPerEntry(entrySize, static_cast<bool>(prefix_)), 2,
                                        UINT32_MAX)) {}

ExternalSorter::~ExternalSorter() { removeRuns(); }

px::Status ExternalSorter::add(std::span<const std::uint8_t> entry) {
  if (entry.size() != entrySize_)
    return px::Status::failure(px::Code::kInvalidArgument, folder_, "an entry of the sort's size");
  // Without a folder there is nowhere to put runs: the buffer then grows past the setting.
  if (buffer_.size() / entrySize_ >= capacity_ && !folder_.empty())
    if (px::Status s = spill(); !s.ok()) return s;
  if (buffer_.capacity() == 0) buffer_.reserve(capacity_ * entrySize_);  // taken once: no growth past the budget
  buffer_.insert(buffer_.end(), entry.begin(), entry.end());
  ++added_;
  return px::Status::success();
}

std::vector<std::uint32_t> ExternalSorter::sortedOrder() const {
  // An index is sorted, not the entries: the entries are then written or handed out in its
  // order, with no second copy of the buffer.
  const std::size_t n = buffer_.size() / entrySize_;
  std::vector<std::uint32_t> order(n);
  if (prefix_) {
    std::vector<PrefixedEntry> entries(n);
    for (std::size_t i = 0; i < n; ++i)
      entries[i] = {prefix_(buffer_.data() + i * entrySize_), static_cast<std::uint32_t>(i)};
    std::stable_sort(entries.begin(), entries.end(), [&](const PrefixedEntry& a, const PrefixedEntry& b) {
      if (a.prefix != b.prefix) return a.prefix < b.prefix;
      return less_(buffer_.data() + std::size_t{a.index} * entrySize_,
                   buffer_.data() + std::size_t{b.index} * entrySize_);
    });
    for (std::size_t i = 0; i < n; ++i) order[i] = entries[i].index;
    return order;
  }
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return less_(buffer_.data() + std::size_t{a} * entrySize_, buffer_.data() + std::size_t{b} * entrySize_);
  });
  return order;
}

px::Status ExternalSorter::spill() {
  const std::vector<std::uint32_t> order = sortedOrder();
  const std::string path = folder_ + "/sort-run-" + std::to_string(runPaths_.size() + 1);
  px::OutputFile out;
  if (px::Status s = px::OutputFile::create(fileSystem_, path, px::CreateMode::kReplace, out, kMinReadBytes * 4);
      !s.ok())
    return s;
  runPaths_.push_back(path);  // removed later, whatever happens next
  // Not synced: a run lives only as long as this sort, and a crash ends both.
  for (const std::uint32_t i : order)
    if (px::Status s = out.append({buffer_.data() + std::size_t{i} * entrySize_, entrySize_}); !s.ok()) return s;
  if (px::Status s = out.close(); !s.ok()) return s;
  buffer_.clear();
  return px::Status::success();
}

px::Status ExternalSorter::finish(const Sink& sink) {
  px::Status result = px::Status::success();
  if (runPaths_.empty()) {
    for (const std::uint32_t i : sortedOrder())
      if (!sink({buffer_.data() + std::size_t{i} * entrySize_, entrySize_})) break;
  } else {
    result = buffer_.empty() ? px::Status::success() : spill();
    std::vector<std::uint8_t>().swap(buffer_);  // the merge's windows take the memory now
    if (result.ok()) result = merge(sink);
  }
  std::vector<std::uint8_t>().swap(buffer_);
  removeRuns();
  return result;
}

px::Status ExternalSorter::merge(const Sink& sink) {
  const std::size_t window = std::max(kMinReadBytes, memoryBytes_ / (runPaths_.size() + 1));
  std::vector<RunReader> readers;
  readers.reserve(runPaths_.size());
  for (const std::string& path : runPaths_) {
    px::InputFile in;
    if (px::Status s = px::InputFile::open(fileSystem_, path, in, UINT64_MAX); !s.ok()) return s;
    readers.emplace_back(std::move(in), entrySize_, window);
  }
  // A heap of the runs' current entries, the smallest on top; of equal ones, the earlier run's
  // (added first). Each keeps its prefix, where prefixes are given: most comparisons end there.
  struct Head {
    px::SortPrefix prefix;
    std::size_t run;
  };
  const auto before = [&](const Head& a, const Head& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    if (less_(readers[a.run].entry(), readers[b.run].entry())) return true;
    if (less_(readers[b.run].entry(), readers[a.run].entry())) return false;
    return a.run < b.run;
  };
  std::vector<Head> heap;
  heap.reserve(readers.size());
  const auto headOf = [&](std::size_t r) { return Head{prefix_ ? prefix_(readers[r].entry()) : px::SortPrefix{}, r}; };
  // The top was replaced: it sinks to its place.
  const auto settleTop = [&] {
    std::size_t at = 0;
    for (;;) {
      std::size_t least = at;
      for (const std::size_t child : {2 * at + 1, 2 * at + 2})
        if (child < heap.size() && before(heap[child], heap[least])) least = child;
      if (least == at) return;
      std::swap(heap[at], heap[least]);
      at = least;
    }
  };
  for (std::size_t r = 0; r < readers.size(); ++r) {
    // A reader starts before its first entry: the first next() fills its window.
    if (readers[r].next()) heap.push_back(headOf(r));
    if (!readers[r].status().ok()) return readers[r].status();
  }
  std::make_heap(heap.begin(), heap.end(), [&](const Head& a, const Head& b) { return before(b, a); });
  while (!heap.empty()) {
    const std::size_t r = heap.front().run;
    if (!sink({readers[r].entry(), entrySize_})) return px::Status::success();
    if (readers[r].next()) {
      heap.front() = headOf(r);
    } else {
      if (!readers[r].status().ok()) return readers[r].status();
      heap.front() = heap.back();
      heap.pop_back();
    }
    settleTop();
  }
  return px::Status::success();
}

void ExternalSorter::removeRuns() {
  for (const std::string& path : runPaths_) fileSystem_.remove(path);
  runPaths_.clear();
}

}  // namespace vell
