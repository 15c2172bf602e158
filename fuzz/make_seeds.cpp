// Writes the seed corpus of the reader fuzz target: table families built with the fixture builder
// (every version, keyed and not, memos small and large, encrypted, damaged), and, when a folder
// of real tables is given, each real table with its .PX and .MB (left out when large). The seeds
// go into the build tree only; nothing of the real tables is kept in the project.
//
//   make_seeds OUT_DIR [REAL_TABLES_DIR]
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "paradox/file_io.h"
#include "support/fixture_builder.h"
#include "table_input.h"

namespace {

namespace fs = std::filesystem;
using px::FieldType;
using px::Value;
using px::fixtures::BuiltTable;
using px::fixtures::ScratchDir;
using px::fixtures::TableBuilder;

// The limit is applied to each part: a .DB over 65,536 bytes gives no seed at all, and a larger
// .PX or .MB is simply left out.
constexpr std::uintmax_t kMaxPart = 64 * 1024;  // bigger parts make slow seeds

// Returns nothing for an empty path, a missing file, or a file over kMaxPart; joinParts then
// records length 0 for that part, and the target sees the file as absent.
std::vector<std::uint8_t> readIfSmall(const std::string& path) {
  if (path.empty() || !fs::exists(path) || fs::file_size(path) > kMaxPart) return {};
  return px::fixtures::readAll(path);
}

// The number of seed files written, which main prints at the end.
int written = 0;

// A seed is written only when the .DB is present and small enough; companions that are missing or
// too large still leave a seed, covering tables whose companion is absent.
void writeSeed(const std::string& outDir, const std::string& name, const std::string& db,
               const std::string& pxPath, const std::string& mbPath) {
  const std::vector<std::uint8_t> dbBytes = readIfSmall(db);
  if (dbBytes.empty()) return;
  const std::vector<std::uint8_t> seed =
      fuzzing::joinParts(dbBytes, readIfSmall(pxPath), readIfSmall(mbPath));
  std::ofstream(outDir + "/" + name, std::ios::binary)
      .write(reinterpret_cast<const char*>(seed.data()), static_cast<std::streamsize>(seed.size()));
  ++written;
}

// When the build fails, the error is printed and no seed is written; damage, when given, changes
// the built files before they are read into the seed.
void writeBuilt(const std::string& outDir, const std::string& name, TableBuilder& builder,
                const std::function<void(const BuiltTable&)>& damage = {}) {
  BuiltTable t;
  const px::Status s = builder.build(t);
  if (!s.ok()) {
    std::fprintf(stderr, "make_seeds: %s: %s\n", name.c_str(), s.message().c_str());
    return;
  }
  if (damage) damage(t);
  writeSeed(outDir, name, t.dbPath, t.pxPath, t.mbPath);
}

// The field order here fixes the indexes 0..12 that fillAllTypes sets, so the two must change
// together.
void allTypes(TableBuilder& b) {
  b.field(FieldType::kLong, 0, "Id")
      .field(FieldType::kAlpha, 12, "Name")
      .field(FieldType::kShort, 0, "S")
      .field(FieldType::kCurrency, 0, "C")
      .field(FieldType::kNumber, 0, "N")
      .field(FieldType::kLogical, 0, "L")
      .field(FieldType::kDate, 0, "D")
      .field(FieldType::kTime, 0, "T")
      .field(FieldType::kTimestamp, 0, "TS")
      .field(FieldType::kAutoInc, 0, "Auto")
      .field(FieldType::kBcd, 2, "Bcd")
      .field(FieldType::kBytes, 4, "Y")
      .field(FieldType::kMemo, 20, "Memo");
}

// The values vary with i: Name is left unset on rows 1, 6, 11 and so on; S is negative for rows
// 0..2; Bcd for row 4 is "4.25".
void fillAllTypes(std::uint64_t i, px::RecordBuilder& r) {
  r.setInteger(0, static_cast<std::int64_t>(i) + 1);
  if (i % 5 != 1) r.setText(1, "n" + std::to_string(i));
  r.setInteger(2, static_cast<std::int64_t>(i) - 3);
  r.setReal(3, static_cast<double>(i) * 0.5 - 2);
  r.setReal(4, static_cast<double>(i) / 3.0);
  r.setLogical(5, i % 2 == 0);
  r.setInteger(6, 730000 + static_cast<std::int64_t>(i));
  r.setInteger(7, static_cast<std::int64_t>(i) * 1000);
  r.setReal(8, px::timestampFrom(730000, static_cast<std::int64_t>(i)));
  r.setInteger(9, static_cast<std::int64_t>(i) + 1);
  r.setBcd(10, std::to_string(i) + ".25");
  r.setText(11, std::string("\x01\x02\x03", 3));
  // Short memos stay in the record, middling ones go to a sub-allocated block, long ones to
  // a block of their own.
  const std::size_t memoLength = (i % 3 == 0) ? 5 : (i % 3 == 1) ? 300 : 5000;
  r.setText(12, std::string(memoLength, static_cast<char>('a' + i % 26)));
}

void generated(const std::string& outDir) {
  struct Kind {
    const char* name;
    std::uint8_t version;
    std::uint8_t blockKb;
    std::uint16_t key;
  };
  for (const Kind k : {Kind{"v7-keyed", px::kVersion7, 2, 1}, Kind{"v7-unkeyed", px::kVersion7, 4, 0},
                       Kind{"v5-keyed", px::kVersion5, 1, 1}}) {
    ScratchDir dir;
    TableBuilder b(dir.path(), "T");
    b.version(k.version).blockSize(k.blockKb).key(k.key);
    allTypes(b);
    b.rows(40, fillAllTypes);
    writeBuilt(outDir, std::string("gen-") + k.name, b);
  }
  // The older versions get only three simple fields and 120 rows; v35 is unkeyed and v4 and v30
  // are keyed.
  for (const Kind k : {Kind{"v4", px::kVersion4, 2, 1}, Kind{"v35", px::kVersion35, 1, 0},
                       Kind{"v30", px::kVersion30, 1, 1}}) {
    ScratchDir dir;
    TableBuilder b(dir.path(), "T");
    b.version(k.version).blockSize(k.blockKb).key(k.key);
    b.field(FieldType::kNumber, 0, "Id").field(FieldType::kAlpha, 20, "Name").field(FieldType::kDate, 0, "D");
    b.rows(120, [](std::uint64_t i, px::RecordBuilder& r) {
      r.setReal(0, static_cast<double>(i));
      r.setText(1, "row" + std::to_string(i));
      r.setInteger(2, 700000 + static_cast<std::int64_t>(i));
    });
    writeBuilt(outDir, std::string("gen-") + k.name, b);
  }
  {
    ScratchDir dir;
    TableBuilder b(dir.path(), "T");
    allTypes(b);
    b.key(1).encrypt(0x12345678).rows(20, fillAllTypes);
    writeBuilt(outDir, "gen-encrypted", b);
  }
  {
    // Enough keys for an index of two levels in 1 KB index blocks.
    ScratchDir dir;
    TableBuilder b(dir.path(), "T");
    // 3000 keys with 1 KB blocks for both data and index.
    b.blockSize(1).indexBlockSize(1).key(1).field(FieldType::kLong, 0, "Id").field(FieldType::kAlpha, 40, "A");
    b.rows(3000, [](std::uint64_t i, px::RecordBuilder& r) {
      r.setInteger(0, static_cast<std::int64_t>(i) * 3);
      r.setText(1, "x");
    });
    writeBuilt(outDir, "gen-two-levels", b);
  }
  // Damaged ones: a loop, a lost block, a bad lastOffset.
  const std::vector<std::pair<const char*, std::function<void(const BuiltTable&)>>> damages = {
      {"gen-loop", [](const BuiltTable& t) { px::fixtures::linkBlock(t.dbPath, 3, 1); }},
      {"gen-lost", [](const BuiltTable& t) { px::fixtures::unlinkBlock(t.dbPath, 2); }},
      {"gen-lastoffset", [](const BuiltTable& t) { px::fixtures::setLastOffset(t.dbPath, 2, 7); }},
  };
  // Each damaged seed is a fresh 60-row table in 1 KB blocks, changed by its own damage after the
  // build.
  for (const auto& [name, damage] : damages) {
    ScratchDir dir;
    TableBuilder b(dir.path(), "T");
    b.blockSize(1).key(1);
    allTypes(b);
    b.rows(60, fillAllTypes);
    writeBuilt(outDir, name, b, damage);
  }
}

// The extension is upper-cased before the comparison, so .db and .Db files count too; a subfolder
// path becomes part of the name: sub/T.DB gives real-sub-T.DB.
void real(const std::string& outDir, const std::string& realDir) {
  for (const auto& entry : fs::recursive_directory_iterator(realDir)) {
    if (!entry.is_regular_file()) continue;
    std::string ext = entry.path().extension().string();
    for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (ext != ".DB") continue;
    const std::string db = entry.path().string();
    std::string name = "real-" + fs::relative(entry.path(), realDir).string();
    for (char& c : name)
      if (c == '/') c = '-';
    writeSeed(outDir, name, db, px::findCompanion(px::FileSystem::posix(), db, "PX").value_or(""),
              px::findCompanion(px::FileSystem::posix(), db, "MB").value_or(""));
  }
}

}  // namespace

// Returns 2 without OUT_DIR. A second argument that is not a directory is ignored, and the result
// is 0 however many seeds were skipped.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: make_seeds OUT_DIR [REAL_TABLES_DIR]\n");
    return 2;
  }
  fs::create_directories(argv[1]);
  generated(argv[1]);
  if (argc >= 3 && fs::is_directory(argv[2])) real(argv[1], argv[2]);
  std::printf("%d seeds in %s\n", written, argv[1]);
  return 0;
}
