#include "listing_cache.h"

namespace vell {

px::Status ListingCache::listDirectory(const std::string& path, std::vector<std::string>& names) {
  std::uint64_t changes = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (const auto found = listings_.find(path); found != listings_.end()) {
      names = found->second;
      return px::Status::success();
    }
    changes = changes_;
  }
  // Failures are not kept: the next call asks again.
  px::Status s = inner_.listDirectory(path, names);
  if (!s.ok()) return s;
  std::lock_guard<std::mutex> lock(mutex_);
  if (changes == changes_) listings_[path] = names;
  return s;
}

void ListingCache::forget() {
  std::lock_guard<std::mutex> lock(mutex_);
  listings_.clear();
  ++changes_;
}

}  // namespace vell
