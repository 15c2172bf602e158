/*
 * Wraps each reader the watch opens, so that every read is checked against the file's size as seen
 * at opening, and the first read that failed or came up short becomes the watch's failure.
 * Ordinary reads are checked as they return. A parallel read is checked only when its accountRead
 * arrives, so note runs on the thread that keeps the watch.
 */
#include "read_watch.h"

#include <algorithm>

namespace vell {

class ReadWatch::WatchedReader final : public Reader {
 public:
  WatchedReader(ReadWatch& watch, std::string path, std::unique_ptr<Reader> inner)
      : watch_(watch), path_(std::move(path)), inner_(std::move(inner)) {}

  px::Status readAt(std::uint64_t offset, std::span<std::uint8_t> into, std::size_t& got) override {
    px::Status s = inner_->readAt(offset, into, got);
    account(offset, into.size(), s, got);
    return s;
  }
  std::uint64_t size() const override { return inner_->size(); }
  // A read on another thread is the watch's when its account comes, on the thread that keeps it.
  bool readsInParallel() const override { return inner_->readsInParallel(); }
  px::Status readInParallel(std::uint64_t offset, std::span<std::uint8_t> into, std::size_t& got) override {
    return inner_->readInParallel(offset, into, got);
  }
  void accountRead(std::uint64_t offset, std::size_t length, const px::Status& status, std::size_t got) override {
    account(offset, length, status, got);
    inner_->accountRead(offset, length, status, got);
  }

 private:
  void account(std::uint64_t offset, std::size_t length, const px::Status& s, std::size_t got) {
    const std::uint64_t size = inner_->size();
    // Expected bytes are what the file held past offset, capped at length: size 100, offset 90,
    // length 20 gives 10, and got 6 is noted at byte 96. An offset at or past the end expects 0,
    // so it is never short.
    const std::uint64_t expected = std::min<std::uint64_t>(length, size > offset ? size - offset : 0);
    if (!s.ok())
      watch_.note(path_, offset, s.message());
    else if (got < expected)
      watch_.note(path_, offset + got,
                  "the file ended there while " + std::to_string(size) + " bytes were there when it was opened");
  }

  ReadWatch& watch_;
  std::string path_;
  std::unique_ptr<Reader> inner_;
};

void ReadWatch::note(const std::string& path, std::uint64_t offset, const std::string& what) {
  // Only the first failure is kept; later ones are dropped.
  if (!failure_.ok()) return;
  failure_ = px::Status::failure(px::Code::kFileUnreadable, path,
                                 "reading at byte " + std::to_string(offset) + " failed: " + what);
}

px::Status ReadWatch::openForReading(const std::string& path, std::uint64_t maxBytes, std::unique_ptr<Reader>& out) {
  std::unique_ptr<Reader> inner;
  px::Status s = inner_.openForReading(path, maxBytes, inner);
  if (!s.ok()) return s;
  // On failure of the inner open, out is left untouched.
  out = std::make_unique<WatchedReader>(*this, path, std::move(inner));
  return s;
}

}  // namespace vell
