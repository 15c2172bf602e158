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
#include "vell_calls.h"

namespace {

namespace fs = std::filesystem;

std::string pxOf(const std::string& db) { return db.substr(0, db.size() - 3) + ".PX"; }

void finish(benchmark::State& state, std::uint64_t records, std::uint64_t bytes) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * records));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["records"] = static_cast<double>(records);
  state.counters["file_mb"] = static_cast<double>(bytes) / 1e6;
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["maxrss_kb"] = static_cast<double>(usage.ru_maxrss);
}

std::uint64_t familyBytes(const std::string& db) { return fs::file_size(db) + fs::file_size(pxOf(db)); }

void CatFamily(benchmark::State& state, std::string db, std::uint64_t records) {
  std::vector<char> buffer(1 << 17);  // cat's buffer size
  for (auto _ : state) {
    for (const std::string& path : {db, pxOf(db)}) {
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
  const std::string copy = work + "/VERIFY" + std::to_string(records) + ".DB";
  fs::copy_file(db, copy, fs::copy_options::overwrite_existing);
  fs::copy_file(pxOf(db), pxOf(copy), fs::copy_options::overwrite_existing);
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

void copyFamily(const std::string& db, const std::string& to, bool sync) {
  for (const auto& [from, dest] : {std::pair{db, to + "/COPY.DB"}, std::pair{pxOf(db), to + "/COPY.PX"}}) {
    fs::copy_file(from, dest, fs::copy_options::overwrite_existing);
    if (sync) {
      const int fd = open(dest.c_str(), O_RDONLY | O_CLOEXEC);
      fsync(fd);
      close(fd);
    }
  }
}

void CpFamily(benchmark::State& state, std::string db, std::uint64_t records, std::string work, bool sync) {
  fs::create_directories(work);
  for (auto _ : state) copyFamily(db, work, sync);
  finish(state, records, familyBytes(db));
  fs::remove_all(work);
}

void Rebuild(benchmark::State& state, std::string db, std::uint64_t records, std::string work) {
  vellcalls::Session session;
  const std::string copy = work + "/REBUILD" + std::to_string(records) + ".DB";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(work);
    fs::create_directories(work);
    fs::copy_file(db, copy);
    fs::copy_file(pxOf(db), pxOf(copy));
    // A table at rest, as the copied ones are: its bytes on disk, not waiting in the page cache
    // (the rebuild makes them durable before it keeps them as the backup).
    for (const std::string& path : {copy, pxOf(copy)}) {
      const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      fsync(fd);
      close(fd);
    }
    state.ResumeTiming();
    if (session.rebuild(copy) != 0) {
      state.SkipWithError("rebuild failed");
      break;
    }
  }
  finish(state, records, familyBytes(db));
  fs::remove_all(work);
}

}  // namespace

int main(int argc, char** argv) {
  const char* dirEnv = std::getenv("MERVO_BENCH_DIR");
  const std::string dir = dirEnv != nullptr ? dirEnv : "bench-tables";
  for (const std::uint64_t n : bench::kBenchSizes) {
    const std::string db = bench::benchTablePath(dir, n);
    if (!fs::exists(db)) continue;
    const std::string s = "/" + std::to_string(n);
    const std::string work = dir + "/vell-work-" + std::to_string(n);
    benchmark::RegisterBenchmark(("CatFamily" + s).c_str(), CatFamily, db, n)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Verify" + s).c_str(), Verify, db, n, work)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("CpFamily" + s).c_str(), CpFamily, db, n, work, false)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("CpSyncFamily" + s).c_str(), CpFamily, db, n, work, true)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Rebuild" + s).c_str(), Rebuild, db, n, work)->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
