// pxlib_tables: keyed tables written by another writer (pxlib), for the whole-process benchmarks
// of `vell` (bench/keyed_bench.py). 99-byte records in 32 KB blocks, with the .PX pxlib builds;
// the sort order is pxlib's own default.
//
//   pxlib_tables alpha N OUT.DB          keyed on an A20 ("K" and ten digits: the same order under
//                                        every collation), N records
//   pxlib_tables numeric N OUT.DB        keyed on a Long 1..N
//   pxlib_tables many DIR COUNT N        COUNT alpha-keyed tables T0000.DB ... of N records each
extern "C" {
#include <paradox.h>
}

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// pxlib's writer seeks and rereads its header and the current block for every record: on a
// file that is hundreds of system calls a record. It writes into memory instead, through a
// stdio stream over a growing buffer, and the buffer goes to the file at the end.
struct MemoryFile {
  std::vector<char> bytes;
  std::size_t at = 0;
};

ssize_t memoryRead(void* cookie, char* out, std::size_t size) {
  auto* m = static_cast<MemoryFile*>(cookie);
  const std::size_t n = m->at >= m->bytes.size() ? 0 : std::min(size, m->bytes.size() - m->at);
  std::memcpy(out, m->bytes.data() + m->at, n);
  m->at += n;
  return static_cast<ssize_t>(n);
}

ssize_t memoryWrite(void* cookie, const char* in, std::size_t size) {
  auto* m = static_cast<MemoryFile*>(cookie);
  if (m->at + size > m->bytes.size()) m->bytes.resize(m->at + size);
  std::memcpy(m->bytes.data() + m->at, in, size);
  m->at += size;
  return static_cast<ssize_t>(size);
}

int memorySeek(void* cookie, off64_t* offset, int whence) {
  auto* m = static_cast<MemoryFile*>(cookie);
  const off64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<off64_t>(m->at)
                                                                    : static_cast<off64_t>(m->bytes.size());
  if (base + *offset < 0) return -1;
  m->at = static_cast<std::size_t>(base + *offset);
  *offset = static_cast<off64_t>(m->at);
  return 0;
}

FILE* openMemory(MemoryFile& m) {
  FILE* f = fopencookie(&m, "w+", cookie_io_functions_t{memoryRead, memoryWrite, memorySeek, nullptr});
  if (f != nullptr) std::setvbuf(f, nullptr, _IONBF, 0);
  return f;
}

constexpr int kBlockKb = 32;

void report(pxdoc_t*, int level, const char* msg, void*) { std::fprintf(stderr, "pxlib: %d: %s\n", level, msg); }

struct FieldSpec {
  const char* name;
  char type;
  int length;
};

pxfield_t* makeFields(pxdoc_t* doc, const std::vector<FieldSpec>& specs) {
  auto* fields = static_cast<pxfield_t*>(doc->malloc(doc, specs.size() * sizeof(pxfield_t), "fields"));
  for (std::size_t i = 0; i < specs.size(); ++i) {
    fields[i].px_fname = PX_strdup(doc, specs[i].name);
    fields[i].px_ftype = specs[i].type;
    fields[i].px_flen = specs[i].length;
    fields[i].px_fdc = 0;
  }
  return fields;
}

// 99 bytes either way: the key, then a name, an amount, a count, a date and a note.
std::vector<FieldSpec> fieldsFor(bool alphaKey) {
  if (alphaKey)
    return {{"Key", pxfAlpha, 20}, {"Name", pxfAlpha, 40}, {"Amount", pxfNumber, 8},
            {"Count", pxfLong, 4}, {"Day", pxfDate, 4},    {"Note", pxfAlpha, 23}};
  return {{"Id", pxfLong, 4},      {"Name", pxfAlpha, 56}, {"Amount", pxfNumber, 8},
          {"Count", pxfLong, 4},   {"Day", pxfDate, 4},    {"Note", pxfAlpha, 23}};
}

int writeIndex(const std::string& dbPath, const FieldSpec& keyField) {
  const std::string pxPath = dbPath.substr(0, dbPath.rfind('.')) + ".PX";
  pxdoc_t* doc = PX_new2(report, nullptr, nullptr, nullptr);
  if (PX_open_file(doc, dbPath.c_str()) < 0) return 1;
  pxdoc_t* index = PX_new2(report, nullptr, nullptr, nullptr);
  if (PX_create_file(index, makeFields(index, {keyField}), 1, pxPath.c_str(), pxfFileTypPrimIndex) < 0) return 1;
  if (PX_write_primary_index(doc, index) < 0) return 1;
  PX_close(index);
  PX_delete(index);
  PX_close(doc);
  PX_delete(doc);
  return 0;
}

int writeTable(bool alphaKey, long n, const std::string& path) {
  const std::vector<FieldSpec> specs = fieldsFor(alphaKey);
  pxdoc_t* doc = PX_new2(report, nullptr, nullptr, nullptr);
  MemoryFile memory;
  FILE* stream = openMemory(memory);
  if (stream == nullptr ||
      PX_create_fp(doc, makeFields(doc, specs), static_cast<int>(specs.size()), stream, pxfFileTypIndexDB) < 0)
    return 1;
  doc->px_head->px_maxtablesize = kBlockKb;  // pxlib's writer has no parameter for it
  PX_set_tablename(doc, "bench");
  PX_set_value(doc, "numprimkeys", 1);
  std::vector<char> rec(static_cast<std::size_t>(PX_get_recordsize(doc)));
  char text[64];
  for (long k = 1; k <= n; ++k) {
    std::memset(rec.data(), 0, rec.size());
    char* p = rec.data();
    if (alphaKey) {
      std::snprintf(text, sizeof text, "K%010ld", k);
      PX_put_data_alpha(doc, p, 20, text);
      p += 20;
    } else {
      PX_put_data_long(doc, p, 4, static_cast<int>(k));
      p += 4;
    }
    const int nameSize = alphaKey ? 40 : 56;
    std::snprintf(text, sizeof text, "customer %ld of the bench", k * 7919 % 1000003);
    PX_put_data_alpha(doc, p, nameSize, text);
    p += nameSize;
    PX_put_data_double(doc, p, 8, static_cast<double>(k % 100000) / 4.0);
    p += 8;
    PX_put_data_long(doc, p, 4, static_cast<int>(k % 977));
    p += 4;
    PX_put_data_long(doc, p, 4, 730000 + static_cast<int>(k % 3650));
    p += 4;
    std::snprintf(text, sizeof text, "note %ld", k % 101);
    PX_put_data_alpha(doc, p, 23, text);
    if (PX_put_record(doc, rec.data()) < 0) return 1;
  }
  PX_close(doc);
  PX_delete(doc);
  std::fclose(stream);
  std::ofstream(path, std::ios::binary).write(memory.bytes.data(), static_cast<std::streamsize>(memory.bytes.size()));
  return writeIndex(path, specs[0]);
}

}  // namespace

int main(int argc, char** argv) {
  PX_boot();
  if (argc == 4 && (std::strcmp(argv[1], "alpha") == 0 || std::strcmp(argv[1], "numeric") == 0))
    return writeTable(std::strcmp(argv[1], "alpha") == 0, std::strtol(argv[2], nullptr, 10), argv[3]);
  if (argc == 5 && std::strcmp(argv[1], "many") == 0) {
    const long count = std::strtol(argv[3], nullptr, 10), n = std::strtol(argv[4], nullptr, 10);
    for (long t = 0; t < count; ++t) {
      char name[32];
      std::snprintf(name, sizeof name, "/T%04ld.DB", t);
      if (writeTable(true, n, std::string(argv[2]) + name) != 0) return 1;
    }
    return 0;
  }
  std::fprintf(stderr, "usage: pxlib_tables alpha|numeric N OUT.DB | pxlib_tables many DIR COUNT N\n");
  return 2;
}
