#include "stretch_merge.h"

#include <cstring>
#include <queue>
#include <vector>

namespace vell {
namespace {

// A place among the kept records: run `run` of KeptRecords::runs(), its row `offset`.
struct Place {
  std::size_t run = 0;
  std::uint32_t offset = 0;
  bool operator==(const Place&) const = default;
};

// One stretch being merged: the keys and places of its next records, copied out of the table a
// chunk at a time, so that the merge never goes back to the table's pages for a comparison.
class StretchReader {
 public:
  static constexpr std::size_t kChunk = 1024;

  StretchReader(const px::TableFile& db, const KeptRecords& kept, Place from, Place to)
      : db_(&db), kept_(&kept), next_(from), end_(to), keySize_(db.layout().keySize()) {}

  // Moves to the next record; false at the stretch's end.
  bool advance() {
    if (++at_ < places_.size()) return true;
    places_.clear();
    keys_.clear();
    at_ = 0;
    const std::vector<KeptRecords::Run>& runs = kept_->runs();
    while (!(next_ == end_) && places_.size() < kChunk) {
      const KeptRecords::Run& r = runs[next_.run];
      const RecordAt at{r.block, r.firstSlot + next_.offset};
      const std::span<const std::uint8_t> key = db_->record(at.block, at.slot).key();
      places_.push_back(at);
      keys_.insert(keys_.end(), key.begin(), key.end());
      if (++next_.offset == r.count) next_ = Place{next_.run + 1, 0};
    }
    return !places_.empty();
  }
  const std::uint8_t* key() const { return keys_.data() + at_ * keySize_; }
  const RecordAt& place() const { return places_[at_]; }

 private:
  const px::TableFile* db_;
  const KeptRecords* kept_;
  Place next_, end_;
  std::size_t keySize_;
  std::vector<RecordAt> places_;
  std::vector<std::uint8_t> keys_;
  std::size_t at_ = 0;
};

}  // namespace

bool mergeOrderedStretches(const px::TableFile& db, const px::KeyComparer& keys, const KeptRecords& kept,
                           std::size_t maxStretches, const OrderedRecordFn& emit) {
  // Where each stretch begins: at the first record, and wherever a key is below the one before.
  const std::size_t keySize = db.layout().keySize();
  const std::vector<KeptRecords::Run>& runs = kept.runs();
  std::vector<Place> starts;
  std::vector<std::uint8_t> previous(keySize);
  for (std::size_t r = 0; r < runs.size(); ++r)
    for (std::uint32_t i = 0; i < runs[r].count; ++i) {
      const std::uint8_t* key = db.record(runs[r].block, runs[r].firstSlot + i).key().data();
      if (starts.empty() || keys.collate(previous.data(), key) > 0) {
        if (starts.size() == maxStretches) return false;
        starts.push_back(Place{r, i});
      }
      std::memcpy(previous.data(), key, keySize);
    }
  if (starts.empty()) return true;

  std::vector<StretchReader> readers;
  readers.reserve(starts.size());
  for (std::size_t s = 0; s < starts.size(); ++s)
    readers.emplace_back(db, kept, starts[s], s + 1 < starts.size() ? starts[s + 1] : Place{runs.size(), 0});
  // The heap's top is the lowest current key; of equal ones, the earlier stretch's.
  const auto later = [&](std::size_t a, std::size_t b) {
    const int c = keys.collate(readers[a].key(), readers[b].key());
    return c != 0 ? c > 0 : a > b;
  };
  std::priority_queue<std::size_t, std::vector<std::size_t>, decltype(later)> heap(later);
  for (std::size_t s = 0; s < readers.size(); ++s)
    if (readers[s].advance()) heap.push(s);
  while (!heap.empty()) {
    const std::size_t s = heap.top();
    heap.pop();
    emit(readers[s].place(), {readers[s].key(), keySize});
    if (readers[s].advance()) heap.push(s);
  }
  return true;
}

}  // namespace vell
