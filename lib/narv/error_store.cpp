/*
 * Keeps the latest failure's code and a bounded list of its entries, each held once, behind one
 * mutex, with a single store for the whole process.
 */
#include "error_store.h"

#include <algorithm>

#include "text.h"

namespace narv {

void ErrorStore::clear() {
  std::lock_guard lock(mutex_);
  code_ = 0;
  entries_.clear();
}

void ErrorStore::report(std::uint16_t code, std::string_view entry) {
  std::lock_guard lock(mutex_);
  // A new code drops the old entries, and reporting code 0 leaves the store cleared.
  if (code != code_) {
    code_ = code;
    entries_.clear();
  }
  if (code == 0 || entry.empty() || entries_.size() >= kMaxEntries) return;
  std::string kept(entry.substr(0, cp932Prefix(entry, kMaxEntryBytes)));
  if (std::find(entries_.begin(), entries_.end(), kept) == entries_.end())
    entries_.push_back(std::move(kept));
}

std::optional<std::string> ErrorStore::entry(std::uint16_t code, std::size_t index) const {
  std::lock_guard lock(mutex_);
  // Code 0 never matches, so a cleared store answers with no entry.
  if (code == 0 || code != code_ || index >= entries_.size()) return std::nullopt;
  return entries_[index];
}

ErrorStore& errorStore() {
  static ErrorStore store;
  return store;
}

}  // namespace narv
