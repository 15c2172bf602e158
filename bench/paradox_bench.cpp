// Throughput of the format library against the floor set by the machine and against pxlib, on
// one generated keyed table per size (10 fields of mixed types, 16 KB blocks):
//
//   ReadBytes    read(2) of the .DB into memory (warm cache): the floor for reading
//   OurRead      open + walk + decode every value of every record
//   PxlibRead    the same with pxlib, in this process (no .MB: it aborts on any)
//   CopyFiles    copy the .DB and .PX (std::filesystem::copy_file, as cp does): the floor for writing
//   OurWrite     write the same records as a new table with its .PX (records held in memory)
//
// Each benchmark reports records/s, bytes/s and the process's peak resident memory (maxrss_kb; run
// one benchmark per process, as bench/run.sh does, to see each case's own peak).
//
//   paradox_bench --make DIR N       writes DIR/BENCH<N>.DB and .PX
//   paradox_bench --make-memo DIR N  writes DIR/MEMO<N>.DB, .PX and .MB
//   MERVO_BENCH_DIR=DIR paradox_bench [benchmark flags]
#include <benchmark/benchmark.h>

#include <bit>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <paradox.h>
}

#include "bench_table.h"
#include "paradox/table_file.h"
#include "paradox/table_writer.h"

namespace {

namespace fs = std::filesystem;

void reportPeakMemory(benchmark::State& state) {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["maxrss_kb"] = static_cast<double>(usage.ru_maxrss);
}

void setThroughput(benchmark::State& state, std::uint64_t records, std::uint64_t bytes) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * records));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["records"] = static_cast<double>(records);
  state.counters["file_mb"] = static_cast<double>(bytes) / 1e6;
  reportPeakMemory(state);
}

std::uint64_t readWholeFile(const std::string& path, std::vector<char>& buffer) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  const auto size = static_cast<std::size_t>(lseek(fd, 0, SEEK_END));
  buffer.resize(size);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = pread(fd, buffer.data() + done, size - done, static_cast<off_t>(done));
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  close(fd);
  return done;
}

void ReadBytes(benchmark::State& state, std::string db, std::uint64_t records) {
  std::vector<char> buffer;
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    bytes = readWholeFile(db, buffer);
    benchmark::DoNotOptimize(buffer.data());
  }
  setThroughput(state, records, bytes);
}

// Decodes every value; the sum keeps the decoding from being optimised away.
void OurRead(benchmark::State& state, std::string db, std::uint64_t records) {
  std::uint64_t seen = 0;
  for (auto _ : state) {
    px::TableFile table;
    if (!px::TableFile::open(db, px::FileKind::kTable, table).ok()) {
      state.SkipWithError("open failed");
      return;
    }
    const std::size_t fields = table.layout().fieldCount();
    // Every value goes into an integer checksum: a chain of floating-point additions would time
    // the adder, not the reader.
    std::uint64_t sum = 0;
    seen = 0;
    table.forEachRecord([&](const px::RecordView& r, const px::RecordPos&) {
      std::uint64_t recordSum = 0;
      for (std::size_t i = 0; i < fields; ++i) {
        const px::FieldType type = table.header().fields[i].type;
        switch (type) {
          case px::FieldType::kAlpha: recordSum += r.text(i).size(); break;
          case px::FieldType::kCurrency:
          case px::FieldType::kNumber:
          case px::FieldType::kTimestamp: recordSum ^= std::bit_cast<std::uint64_t>(r.real(i).value_or(0)); break;
          case px::FieldType::kLogical: recordSum += r.logical(i).value_or(false) ? 1 : 0; break;
          default: recordSum += static_cast<std::uint64_t>(r.integer(i).value_or(0)); break;
        }
      }
      sum += recordSum;
      ++seen;
      return true;
    });
    benchmark::DoNotOptimize(sum);
  }
  if (seen != records) state.SkipWithError("record count differs");
  setThroughput(state, records, fs::file_size(db));
}

void quietPxlib(pxdoc_t*, int, const char*, void*) {}

void PxlibRead(benchmark::State& state, std::string db, std::uint64_t records) {
  std::uint64_t seen = 0;
  for (auto _ : state) {
    pxdoc_t* doc = PX_new2(quietPxlib, nullptr, nullptr, nullptr);
    if (PX_open_file(doc, db.c_str()) < 0) {
      state.SkipWithError("pxlib cannot open the table");
      return;
    }
    const int n = PX_get_num_records(doc);
    const int fieldCount = PX_get_num_fields(doc);
    std::vector<char> rec(static_cast<std::size_t>(PX_get_recordsize(doc)));
    double sum = 0;
    seen = 0;
    for (int r = 0; r < n; ++r) {
      if (PX_get_record(doc, r, rec.data()) == nullptr) break;
      char* p = rec.data();
      for (int f = 0; f < fieldCount; ++f) {
        const pxfield_t* field = PX_get_field(doc, f);
        switch (field->px_ftype) {
          case pxfAlpha: {
            char* text = nullptr;
            if (PX_get_data_alpha(doc, p, field->px_flen, &text) > 0) {
              sum += static_cast<double>(std::strlen(text));
              doc->free(doc, text);
            }
            break;
          }
          case pxfShort: {
            short v = 0;
            PX_get_data_short(doc, p, field->px_flen, &v);
            sum += v;
            break;
          }
          case pxfCurrency:
          case pxfNumber:
          case pxfTimestamp: {
            double v = 0;
            PX_get_data_double(doc, p, field->px_flen, &v);
            sum += v;
            break;
          }
          case pxfLogical: {
            char v = 0;
            PX_get_data_byte(doc, p, field->px_flen, &v);
            sum += v;
            break;
          }
          default: {
            long v = 0;
            PX_get_data_long(doc, p, field->px_flen, &v);
            sum += static_cast<double>(v);
            break;
          }
        }
        p += field->px_flen;
      }
      ++seen;
    }
    PX_delete(doc);
    benchmark::DoNotOptimize(sum);
  }
  if (seen != records) state.SkipWithError("pxlib read a different number of records");
  setThroughput(state, records, fs::file_size(db));
}

std::string pxOf(const std::string& db) { return db.substr(0, db.size() - 3) + ".PX"; }

void CopyFiles(benchmark::State& state, std::string db, std::uint64_t records, std::string outDir) {
  const std::string pxPath = pxOf(db);
  for (auto _ : state) {
    fs::copy_file(db, outDir + "/COPY.DB", fs::copy_options::overwrite_existing);
    fs::copy_file(pxPath, outDir + "/COPY.PX", fs::copy_options::overwrite_existing);
  }
  setThroughput(state, records, fs::file_size(db) + fs::file_size(pxPath));
  fs::remove(outDir + "/COPY.DB");
  fs::remove(outDir + "/COPY.PX");
}

// The records are taken from the table first (not timed; the source is closed again, so the peak
// memory is the records held, about the .DB's size, plus what the writer needs), then written in
// key order.
void OurWrite(benchmark::State& state, std::string db, std::uint64_t records, std::string outDir) {
  std::vector<std::uint8_t> all;
  std::size_t recordSize = 0;
  px::TableStructure structure;
  {
    px::TableFile source;
    if (!px::TableFile::open(db, px::FileKind::kTable, source).ok()) {
      state.SkipWithError("open failed");
      return;
    }
    recordSize = source.layout().recordSize();
    all.reserve(records * recordSize);
    source.forEachRecord([&](const px::RecordView& r, const px::RecordPos&) {
      all.insert(all.end(), r.bytes().begin(), r.bytes().end());
      return true;
    });
    structure = px::TableStructure::fromHeader(source.header());
  }
  px::WriterOptions options;
  options.keyOrder = px::KeyOrder::kSortedInput;
  options.sync = false;  // as the copy: into the page cache
  const std::string out = outDir + "/WRITTEN.DB";
  for (auto _ : state) {
    std::unique_ptr<px::TableWriter> writer;
    px::Status s = px::TableWriter::create(out, structure, options, writer);
    for (std::size_t off = 0; s.ok() && off < all.size(); off += recordSize)
      s = writer->addRaw({all.data() + off, recordSize});
    if (s.ok()) s = writer->finish();
    if (!s.ok()) {
      state.SkipWithError(s.message().c_str());
      return;
    }
  }
  setThroughput(state, records, fs::file_size(out) + fs::file_size(pxOf(out)));
  fs::remove(out);
  fs::remove(pxOf(out));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && (std::strcmp(argv[1], "--make") == 0 || std::strcmp(argv[1], "--make-memo") == 0)) {
    const std::uint64_t n = std::strtoull(argv[3], nullptr, 10);
    const px::Status s = std::strcmp(argv[1], "--make") == 0 ? bench::makeBenchTable(argv[2], n)
                                                             : bench::makeMemoTable(argv[2], n);
    if (!s.ok()) {
      std::fprintf(stderr, "paradox_bench: %s\n", s.message().c_str());
      return 1;
    }
    return 0;
  }
  const char* dirEnv = std::getenv("MERVO_BENCH_DIR");
  const std::string dir = dirEnv != nullptr ? dirEnv : "bench-tables";
  const std::string outDir = dir + "/out";
  fs::create_directories(outDir);
  for (const std::uint64_t n : bench::kBenchSizes) {
    const std::string db = bench::benchTablePath(dir, n);
    if (!fs::exists(db)) continue;
    const std::string suffix = "/" + std::to_string(n);
    benchmark::RegisterBenchmark(("ReadBytes" + suffix).c_str(), ReadBytes, db, n)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("OurRead" + suffix).c_str(), OurRead, db, n)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("PxlibRead" + suffix).c_str(), PxlibRead, db, n)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);  // its per-record lookup is linear in the blocks: slow on big tables
    benchmark::RegisterBenchmark(("CopyFiles" + suffix).c_str(), CopyFiles, db, n, outDir)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("OurWrite" + suffix).c_str(), OurWrite, db, n, outDir)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
