#include "listing_cache.h"

#include <algorithm>

#include "recovery_folder.h"
#include "table_files.h"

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

px::Status ListingCache::listing(const std::string& path, std::shared_ptr<const Listing>& out) {
  std::uint64_t changes = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (const auto found = listings_.find(path); found != listings_.end()) {
      out = found->second;
      return px::Status::success();
    }
    changes = changesSeenBy(path);
  }
  // Failures are not kept: the next call asks again.
  auto read = std::make_shared<Listing>();
  if (px::Status s = inner_.listDirectory(path, read->names); !s.ok()) return s;
  for (const std::string& n : read->names) read->families[upperAscii(px::familyStem(n))].push_back(n);
  for (auto& [stem, names] : read->families) std::sort(names.begin(), names.end());
  out = read;
  std::lock_guard<std::mutex> lock(mutex_);
  if (changes == changesSeenBy(path)) listings_[path] = std::move(read);
  return px::Status::success();
}

px::Status ListingCache::listDirectory(const std::string& path, std::vector<std::string>& names) {
  std::shared_ptr<const Listing> l;
  if (px::Status s = listing(path, l); !s.ok()) return s;
  names = l->names;
  return px::Status::success();
}

px::Status ListingCache::listFamily(const std::string& path, std::string_view stem, std::vector<std::string>& names) {
  names.clear();
  std::shared_ptr<const Listing> l;
  if (px::Status s = listing(path, l); !s.ok()) return s;
  if (const auto found = l->families.find(upperAscii(stem)); found != l->families.end()) names = found->second;
  return px::Status::success();
}

px::Status ListingCache::makeDirectory(const std::string& path) {
  // Making a folder that is there already (as every operation does for its recovery folder)
  // changes nothing; one inside a recovery folder drops only the listings near it in any case.
  if (!recoveryFolderHolding(path).empty() || !inner_.directoryExists(path)) forget(path);
  return inner_.makeDirectory(path);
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
