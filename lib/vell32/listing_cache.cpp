#include "listing_cache.h"

#include "recovery_folder.h"

namespace vell {
namespace {

// The folder holding `path` when that folder is the recovery folder or inside it, spelled as this
// library spells it (no "." or ".." steps); empty otherwise.
std::string recoveryFolderHolding(const std::string& path) {
  if (path.find("/./") != std::string::npos || path.find("/../") != std::string::npos) return {};
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return {};
  const std::string parent = path.substr(0, slash);
  const std::string step = std::string("/") + kRecoveryDirName;
  const std::size_t at = parent.find(step);
  if (at == std::string::npos) return {};
  const std::size_t end = at + step.size();
  if (end != parent.size() && parent[end] != '/') return {};  // "/RecoveryX" is no recovery folder
  return parent;
}

}  // namespace

std::uint64_t ListingCache::changesSeenBy(const std::string& path) const {
  const auto found = changesIn_.find(path);
  return changes_ + (found == changesIn_.end() ? 0 : found->second);
}

px::Status ListingCache::listDirectory(const std::string& path, std::vector<std::string>& names) {
  std::uint64_t changes = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (const auto found = listings_.find(path); found != listings_.end()) {
      names = found->second;
      return px::Status::success();
    }
    changes = changesSeenBy(path);
  }
  // Failures are not kept: the next call asks again.
  px::Status s = inner_.listDirectory(path, names);
  if (!s.ok()) return s;
  std::lock_guard<std::mutex> lock(mutex_);
  if (changes == changesSeenBy(path)) listings_[path] = names;
  return s;
}

void ListingCache::forget(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string folder = recoveryFolderHolding(path);
  if (folder.empty()) {
    listings_.clear();
    ++changes_;
    return;
  }
  for (const std::string& changed : {folder, path}) {
    listings_.erase(changed);
    ++changesIn_[changed];
  }
}

}  // namespace vell
