// The table-utility library (libvell32, through its C ABI) on the benchmark tables, against the
// floors the machine sets for the same files:
//
//   CatFamily    read the .DB and .PX whole (warm cache), as `cat` does: the floor for verifying
//   Verify       VellVerifyTable (reads everything, writes only its problem list)
//   CpFamily     copy the .DB and .PX (std::filesystem::copy_file, as cp does; no fsync)
//   CpSyncFamily the same, then fsync of both copies: a rebuild makes its files durable
//   Rebuild      count + fill the descriptor, VellRebuildTable: backup of the original, a new
//                .DB and .PX, the crash-safe swap (on a fresh copy of the table each time, synced
//                before the clock starts, so that it is at rest on disk like the tables above)
//
// Each reports the process's peak resident memory (maxrss_kb); bench/run.sh runs one per process.
//   MERVO_BENCH_DIR=DIR vell_bench [benchmark flags]     (tables made by paradox_bench --make)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_table.h"
#include "support/vell_calls.h"

namespace {

namespace fs = std::filesystem;

// The table's files: the .DB, its .PX and, when there is one, its .MB.
std::vector<std::string> familyOf(const std::string& db) {
  const std::string stem = db.substr(0, db.size() - 3);
  std::vector<std::string> files{db, stem + ".PX"};
  if (fs::exists(stem + ".MB")) files.push_back(stem + ".MB");
  return files;
}

std::uint64_t familyBytes(const std::string& db) {
  std::uint64_t bytes = 0;
  for (const std::string& f : familyOf(db)) bytes += fs::file_size(f);
  return bytes;
}

void syncFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  fsync(fd);
  close(fd);
}

// Copies the table's files into `dir` under their own names (std::filesystem::copy_file, as cp
// does), fsyncing each copy when sync; returns the copy of the .DB.
std::string copyFamily(const std::string& db, const std::string& dir, bool sync) {
  for (const std::string& from : familyOf(db)) {
    const std::string to = dir + "/" + fs::path(from).filename().string();
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    if (sync) syncFile(to);
  }
  return dir + "/" + fs::path(db).filename().string();
}

void finish(benchmark::State& state, std::uint64_t records, std::uint64_t bytes) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * records));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["records"] = static_cast<double>(records);
  state.counters["file_mb"] = static_cast<double>(bytes) / 1e6;
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["maxrss_kb"] = static_cast<double>(usage.ru_maxrss);
}

void CatFamily(benchmark::State& state, std::string db, std::uint64_t records) {
  std::vector<char> buffer(1 << 17);  // cat's buffer size
  const std::vector<std::string> files = familyOf(db);
  for (auto _ : state) {
    for (const std::string& path : files) {
      const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      while (read(fd, buffer.data(), buffer.size()) > 0) {
      }
      close(fd);
    }
  }
  finish(state, records, familyBytes(db));
}

void Verify(benchmark::State& state, std::string db, std::uint64_t records, std::string work) {
  // Verification writes its problem list beside the table: work on a copy.
  fs::create_directories(work);
  const std::string copy = copyFamily(db, work, false);
  vellcalls::Session session;
  for (auto _ : state) {
    std::uint32_t level = 99;
    if (session.verify(copy, level) != 0 || level != 0) {
      state.SkipWithError("verification failed or found damage");
      break;
    }
  }
  finish(state, records, familyBytes(db));
  fs::remove_all(work);
}

void CpFamily(benchmark::State& state, std::string db, std::uint64_t records, std::string work, bool sync) {
  fs::create_directories(work);
  for (auto _ : state) copyFamily(db, work, sync);
  finish(state, records, familyBytes(db));
  fs::remove_all(work);
}

void Rebuild(benchmark::State& state, std::string db, std::uint64_t records, std::string work) {
  vellcalls::Session session;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(work);
    fs::create_directories(work);
    // A table at rest, as the copied ones are: its bytes on disk, not waiting in the page cache
    // (the rebuild makes them durable before it keeps them as the backup).
    const std::string copy = copyFamily(db, work, true);
    state.ResumeTiming();
    if (session.rebuild(copy) != 0) {
      state.SkipWithError("rebuild failed");
      break;
    }
  }
  finish(state, records, familyBytes(db));
  fs::remove_all(work);
}

// The five cases on one table, named <Case><family>/<records>.
void registerTable(const std::string& family, const std::string& db, std::uint64_t n, const std::string& work) {
  const std::string s = family + "/" + std::to_string(n);
  benchmark::RegisterBenchmark(("Cat" + s).c_str(), CatFamily, db, n)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(("Verify" + s).c_str(), Verify, db, n, work)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(("Cp" + s).c_str(), CpFamily, db, n, work, false)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(("CpSync" + s).c_str(), CpFamily, db, n, work, true)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(("Rebuild" + s).c_str(), Rebuild, db, n, work)->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
  const char* dirEnv = std::getenv("MERVO_BENCH_DIR");
  const std::string dir = dirEnv != nullptr ? dirEnv : "bench-tables";
  for (const std::uint64_t n : bench::kBenchSizes) {
    const std::string db = bench::benchTablePath(dir, n);
    if (fs::exists(db)) registerTable("Family", db, n, dir + "/vell-work-" + std::to_string(n));
  }
  for (const std::uint64_t n : bench::kMemoSizes) {
    const std::string db = bench::memoTablePath(dir, n);
    if (fs::exists(db)) registerTable("Memo", db, n, dir + "/vell-memo-work-" + std::to_string(n));
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
