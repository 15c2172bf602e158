// verifyThenRebuildAll: tables checked and rebuilt a batch at a time, each step of the swap's
// order of durability taken by every table of the batch, then made to last by one barrier
// (DeferredSyncs) before the next step (rebuilder.h lists the steps).
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <set>
#include <thread>

#include "deferred_syncs.h"
#include "listing_cache.h"
#include "paradox/block_cache.h"
#include "paradox/file_io.h"
#include "operation_steps.h"
#include "rebuilder.h"
#include "table_users.h"
#include "vell32/operations.h"

namespace vell {
namespace {

// A table holds its locks while its batch runs (a descriptor for its lock file and one for each
// file of its family; more while it is read and written), and what it read until its files are
// written: a batch takes no more tables than the process may hold the locks of
// (descriptorBudget), and tables of more than a few MB, whose own bytes cost more than their
// syncs, go a few at a time.
constexpr std::size_t kTablesPerBatch = 128;
constexpr std::uint64_t kBatchBytes = std::uint64_t{64} << 20;  // of the tables' .DB files
// Each table of a batch keeps the windows its .DB and .MB are read through from its check until
// the batch is done: tables of a few hundred KB, whose windows are most of what they read, go
// fewer to a batch, so that a batch holds about this much.
constexpr std::uint64_t kBatchHeldBytes = std::uint64_t{24} << 20;
constexpr std::uint64_t kWindowsPerFile = px::BlockCache::kSlots * px::BlockCache::kWindowBytes;

// At most what a table's rebuild holds while its batch runs (a memo file spelled in another mix of
// letter cases than these two is not counted).
std::uint64_t heldWhileBatched(px::FileSystem& fs, const std::string& dbPath) {
  const auto held = [&](const std::string& path) { return std::min(fs.fileSize(path).value_or(0), kWindowsPerFile); };
  std::uint64_t bytes = held(dbPath);
  const std::string stem = dbPath.substr(0, dbPath.size() - std::min<std::size_t>(dbPath.size(), 3));
  for (const char* memo : {".MB", ".mb"}) bytes += held(stem + memo);
  return bytes;
}

// The descriptors a table's locks take while its batch runs: its lock file and each file of its
// family (more than are locked, when the family has files of kinds a lock leaves alone).
std::size_t heldDescriptors(px::FileSystem& listed, const std::string& dbPath) {
  std::vector<std::string> family;
  if (!listed.listFamily(px::parentDirectory(dbPath), px::familyStem(px::baseName(dbPath)), family).ok()) return 3;
  return 1 + std::max<std::size_t>(family.size(), 2);
}

// The descriptors a batch's locks may take: what the process may have open, less room for the
// files its threads read and write meanwhile, the standard streams, listings and the walk of /proc.
std::size_t descriptorBudget(std::size_t jobs) {
  struct rlimit limit {};
  const std::size_t open = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                               ? static_cast<std::size_t>(limit.rlim_cur)
                               : 1024;
  const std::size_t reserve = 64 + 16 * std::max<std::size_t>(jobs, 1);
  return open > reserve ? open - reserve : 0;
}

struct Member {
  std::size_t index = 0;
  RebuildRequest request;  // the Rebuild keeps references into it
  PreparedRebuild prepared;
  std::unique_ptr<Rebuild> rebuild;
  CheckedAndRebuilt out;
  bool wanted = false;
};

// Runs step on every member, on up to `jobs` threads.
template <typename Step>
void onEach(std::vector<std::unique_ptr<Member>>& members, std::size_t jobs, const Step& step) {
  std::atomic<std::size_t> next{0};
  const auto worker = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < members.size();) step(*members[i]);
  };
  std::vector<std::thread> threads;
  const std::size_t extra = std::min<std::size_t>(std::max<std::size_t>(jobs, 1), members.size());
  for (std::size_t t = 1; t < extra; ++t) threads.emplace_back(worker);
  worker();
  for (std::thread& t : threads) t.join();
}

class Batch {
 public:
  Batch(const VerifyRequest& check, const RebuildDecisionAt& decide, const std::string& rebuildName,
        const RebuildRequest& request, std::size_t jobs)
      : deferred_(*request.fileSystem), check_(check), decide_(decide), rebuildName_(rebuildName),
        request_(request), jobs_(jobs) {
  }

  void run(const std::vector<std::string>& paths, std::size_t first, std::size_t count, const CheckedAndRebuiltFn& done);

 private:
  void checkAndPrepare(Member& m, const std::string& path, const std::string& problemName);
  // Makes what the staged tables wrote last; when it cannot, those not yet decided are given up.
  bool barrier(const char* step);
  std::vector<Member*> staged();
  // Runs step on every staged table, on the batch's threads: each step of a swap touches only its
  // own table's files.
  template <typename Step>
  void onStaged(const Step& step) {
    onEach(members_, jobs_, [&](Member& m) {
      if (m.rebuild && m.rebuild->status().ok()) step(*m.rebuild);
    });
  }
  void recheckUsers();

  DeferredSyncs deferred_;
  // The batch's directories, listed once until a swap changes them (the recovery folders'
  // changes leave the tables' directories listed).
  std::unique_ptr<ListingCache> listings_;
  VerifyRequest check_;
  const RebuildDecisionAt& decide_;
  const std::string& rebuildName_;
  const RebuildRequest& request_;
  std::size_t jobs_;
  std::shared_ptr<const OpenFiles> users_;
  std::vector<std::unique_ptr<Member>> members_;
};

void Batch::checkAndPrepare(Member& m, const std::string& path, const std::string& problemName) {
  m.request = request_;
  m.request.fileSystem = listings_.get();
  m.request.openFiles = users_;
  if (const px::Status refused = prepareRebuild(path, nullptr, nullptr, rebuildName_, m.request, m.prepared);
      !refused.ok()) {
    // No rebuild can follow (the table is in use, say): the verdict as ever, then the refusal.
    m.prepared.lock.release();
    m.out.checked = verifyTableAt(path, check_, m.out.verdict);
    if (m.out.checked.ok() && decide_(m.index, m.out.verdict)) m.out.rebuilt = refused;
    return;
  }
  m.rebuild = std::make_unique<Rebuild>(m.prepared.table, m.prepared.description, m.prepared.names, m.request,
                                        m.out.report);
  Verification v;
  m.out.checked = m.rebuild->check(checkSettingsOf(check_), v);
  if (m.out.checked.ok()) {
    reportVerification(m.prepared.table, check_, problemName, m.prepared.users, v, m.out.verdict);
    m.wanted = decide_(m.index, m.out.verdict);
  }
  if (!m.wanted) {  // its locks and files go at once
    m.rebuild.reset();
    m.prepared.lock.release();
    return;
  }
  m.rebuild->stagePrepare();
}

std::vector<Member*> Batch::staged() {
  std::vector<Member*> out;
  for (const std::unique_ptr<Member>& m : members_)
    if (m->rebuild && m->rebuild->status().ok()) out.push_back(m.get());
  return out;
}

bool Batch::barrier(const char* step) {
  std::set<std::string> directories;
  for (Member* m : staged()) directories.insert(m->rebuild->table().directoryPath());
  for (const std::unique_ptr<Member>& m : members_)
    if (!m->out.verdict.problemTablePath.empty()) directories.insert(m->prepared.table.directoryPath());
  const px::Status s = deferred_.barrier(directories);
  if (s.ok()) return true;
  const px::Status why = px::Status::failure(s.code, s.where, std::string(step) + " could not be made to last: " + s.what);
  for (Member* m : staged()) m->rebuild->abandon(why);
  return false;
}

// Just before the decision: a table the application opened while its rebuilt files were written
// keeps its own files.
void Batch::recheckUsers() {
  if (staged().empty()) return;
  const OpenFiles now = OpenFiles::now();
  ListingCache listedNow(deferred_);  // the directories as they are now, their lock files included
  onStaged([&](Rebuild& rebuild) {
    TableFiles table = rebuild.table();
    table.fileSystem = &listedNow;
    const TableUsers users = findTableUsers(table, &now);
    if (px::Status s = refuseWhileInUse(table, users, request_.ignoreLockFiles); !s.ok()) rebuild.abandon(s);
  });
}

void Batch::run(const std::vector<std::string>& paths, std::size_t first, std::size_t count,
                const CheckedAndRebuiltFn& done) {
  members_.clear();
  listings_ = std::make_unique<ListingCache>(deferred_);
  check_.fileSystem = listings_.get();  // a problem list lasts with the next barrier
  for (std::size_t i = first; i < first + count; ++i) {
    members_.push_back(std::make_unique<Member>());
    members_.back()->index = i;
  }
  std::string problemName;
  const px::Status named = sideTableName(check_.problemTable.c_str(), "verification table", problemName);
  users_ = std::make_shared<const OpenFiles>(OpenFiles::now());
  onEach(members_, jobs_, [&](Member& m) {
    if (!named.ok()) m.out.checked = named;
    else checkAndPrepare(m, paths[m.index], problemName);
  });
  // Each step below, taken by every table still going, lasts before the next one begins.
  if (barrier("the rebuild folders and their journals")) {
    onEach(members_, jobs_, [](Member& m) {
      if (m.rebuild) m.rebuild->stageFiles();
    });
    if (barrier("the rebuilt files, the backups and the journals of the swaps")) {
      recheckUsers();
      onStaged([](Rebuild& rebuild) { rebuild.decideStaged(); });
      if (barrier("the decisions of the swaps")) {
        px::FileSystem& lasting = deferred_.inner();
        onStaged([&](Rebuild& rebuild) { rebuild.swapStaged(lasting); });
        std::set<std::string> directories;
        for (Member* m : staged()) directories.insert(m->rebuild->table().directoryPath());
        if (const px::Status s = deferred_.barrier(directories); !s.ok())
          onStaged([&](Rebuild& rebuild) { rebuild.undoStaged(lasting, s); });
        onStaged([&](Rebuild& rebuild) { rebuild.finishStaged(lasting); });
      }
    }
  }
  // Problem lists of tables no rebuild followed.
  std::set<std::string> listed;
  for (const std::unique_ptr<Member>& m : members_)
    if (!m->out.verdict.problemTablePath.empty()) listed.insert(m->prepared.table.directoryPath());
  const px::Status last = deferred_.barrier(listed);
  for (const std::unique_ptr<Member>& m : members_) {
    if (!last.ok() && !m->out.verdict.problemTablePath.empty()) {
      m->out.verdict.problemTableNote = last.message();
      m->out.verdict.problemTablePath.clear();
    }
    if (m->rebuild) {
      m->out.rebuilt = m->rebuild->status();
      if (m->out.rebuilt.ok()) noteUsers(m->prepared.table, m->prepared.users, m->out.report.findings);
      m->rebuild.reset();
    }
    m->prepared.lock.release();
    done(m->index, m->out);
  }
  members_.clear();
}

}  // namespace

void verifyThenRebuildAll(const std::vector<std::string>& paths, const VerifyRequest& check,
                          const RebuildDecisionAt& decide, const std::string& rebuildName,
                          const RebuildRequest& request, std::size_t jobs, const CheckedAndRebuiltFn& done) {
  if (!request.structureFrom.empty()) {
    for (std::size_t i = 0; i < paths.size(); ++i) {
      CheckedAndRebuilt r;
      r.checked = verifyThenRebuildAt(
          paths[i], check, [&](const VerifyReport& v) { return decide(i, v); }, rebuildName, request, r.verdict,
          r.report, r.rebuilt);
      done(i, r);
    }
    return;
  }
  Batch batch(check, decide, rebuildName, request, jobs);
  ListingCache listed(*request.fileSystem);  // the tables' families, each directory listed once
  const std::size_t descriptors = descriptorBudget(jobs);
  for (std::size_t first = 0, count = 0; first < paths.size(); first += count) {
    if (request.cancel != nullptr && request.cancel->load()) return;
    std::uint64_t bytes = 0, held = 0;
    std::size_t locks = 0;
    for (count = 0; first + count < paths.size() && count < kTablesPerBatch; ++count) {
      bytes += request.fileSystem->fileSize(paths[first + count]).value_or(0);
      held += heldWhileBatched(*request.fileSystem, paths[first + count]);
      locks += heldDescriptors(listed, paths[first + count]);
      if (count > 0 && (bytes > kBatchBytes || held > kBatchHeldBytes || locks > descriptors)) break;
    }
    batch.run(paths, first, count, done);
  }
}

}  // namespace vell
