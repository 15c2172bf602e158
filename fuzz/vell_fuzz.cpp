// Fuzz target: arbitrary bytes as a table's .DB, .PX and .MB (table_input.h), verified and then
// rebuilt through the table-utility library's C ABI, in a scratch directory. Beyond "no crash, no
// hang": a rebuild that reports success must not lose a record the verification promised to keep.
//   - level 0 or 1 ("a rebuild keeps every record"): every record our reader finds in the chain
//     is in the rebuilt table or among the key violations set aside;
//   - level 2 (some records set aside): every chain record whose every field value is sound is in
//     the rebuilt table or in one of the two side tables.
// Records are compared by their non-blob field bytes (a rebuild re-homes blob values).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "paradox/format.h"
#include "paradox/table_file.h"
#include "table_input.h"
#include "vell32/vell32.h"
#include "support/vell_calls.h"

namespace {

namespace fs = std::filesystem;
using RecordBag = std::map<std::string, int>;  // non-blob bytes -> how many times

std::string nonBlobBytes(const px::RecordView& r, const px::Header& h) {
  std::string key;
  for (std::size_t i = 0; i < h.fields.size() && i < r.layout().fieldCount(); ++i) {
    if (px::isBlobType(h.fields[i].type)) continue;
    const auto f = r.field(i);
    key.append(reinterpret_cast<const char*>(f.data()), f.size());
  }
  return key;
}

// The chain's records (all, or only those whose every value is sound).
RecordBag chainRecords(const std::string& path, bool soundOnly, bool& opened) {
  RecordBag bag;
  px::TableFile t;
  opened = px::TableFile::open(path, px::FileKind::kTable, t).ok();
  if (!opened) return bag;
  t.forEachRecord([&](const px::RecordView& r, const px::RecordPos&) {
    if (soundOnly)
      for (std::size_t i = 0; i < r.layout().fieldCount(); ++i)
        if (r.issue(i) != px::ValueIssue::kNone) return true;
    ++bag[nonBlobBytes(r, t.header())];
    return true;
  });
  return bag;
}

void addTo(RecordBag& into, const std::string& path) {
  if (path.empty() || !fs::exists(path)) return;
  bool opened = false;
  for (const auto& [k, n] : chainRecords(path, false, opened)) into[k] += n;
}

[[noreturn]] void lost(const char* what, std::size_t missing, std::uint32_t level) {
  std::fprintf(stderr, "vell_fuzz: %s: %zu records promised at level %u are missing\n", what,
               missing, level);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static vellcalls::Session session;
  static fuzzing::ScratchTable scratch;
  if (session.initStatus() != 0) std::abort();
  std::error_code ec;
  fs::remove_all(fs::path(scratch.dir()) / "Recovery", ec);
  for (const auto& e : fs::directory_iterator(scratch.dir(), ec)) fs::remove_all(e.path(), ec);
  const fuzzing::TableParts parts = fuzzing::splitInput(data, size);
  scratch.write(parts);

  std::uint32_t level = 99;
  if (session.verify(scratch.dbPath(), level) != 0) return 0;  // a status, not a verdict: fine
  if (level > VELL_LEVEL_UNREPAIRABLE) std::abort();           // a verdict outside the contract
  if (level >= VELL_LEVEL_NOT_AUTOMATIC) return 0;

  bool opened = false;
  const RecordBag promised =
      chainRecords(scratch.dbPath(), /*soundOnly=*/level == VELL_LEVEL_REPAIRABLE_LOSSY, opened);
  if (session.rebuild(scratch.dbPath()) != 0) return 0;

  RecordBag kept;
  addTo(kept, scratch.dbPath());
  const std::vector<std::string> folders = vellcalls::rebuildFolders(scratch.dbPath());
  if (folders.empty()) std::abort();  // a successful rebuild keeps its folder (backup)
  addTo(kept, folders.back() + "/" + vellcalls::kKeyViolTable);
  if (level == VELL_LEVEL_REPAIRABLE_LOSSY) addTo(kept, folders.back() + "/" + vellcalls::kProblemTable);

  std::size_t missing = 0;
  for (const auto& [k, n] : promised) {
    const auto it = kept.find(k);
    const int have = it == kept.end() ? 0 : it->second;
    if (have < n) missing += static_cast<std::size_t>(n - have);
  }
  if (missing != 0) lost(scratch.dbPath().c_str(), missing, level);
  return 0;
}
