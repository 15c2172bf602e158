// Damage anywhere never crashes, hangs or allocates wildly: every header byte damaged three ways,
// and random bytes across whole files. Reading never writes. (The sanitizer build runs this too.)
#include <gtest/gtest.h>

#include <random>

#include "paradox/file_io.h"
#include "support/fixture_builder.h"
#include "paradox/index_tree.h"
#include "paradox/memo_file.h"
#include "paradox/table_file.h"
#include "test_support.h"

namespace {

using namespace px;
using namespace px::fixtures;
using Bytes = std::vector<std::uint8_t>;

bool definedOutcome(const Status& s) {
  switch (s.code) {
    case Code::kOk:
    case Code::kNotParadox:
    case Code::kHeaderDamaged:
    case Code::kUnsupportedVersion:
    case Code::kFieldDescriptionsDamaged:
      return true;
    default:
      return false;
  }
}

BuiltTable buildSample(const std::string& dir, std::uint8_t version, std::uint32_t key) {
  BuiltTable t;
  const Status s = TableBuilder(dir, "SAMPLE")
                       .version(version)
                       .blockSize(1)
                       .field(FieldType::kLong, 4, "Id")
                       .field(FieldType::kAlpha, 12, "Name")
                       .field(FieldType::kMemo, 15, "Memo")
                       .field(FieldType::kBcd, 2, "Price")
                       .key(1)
                       .secondaryIndex(IndexSpec::on({1}))
                       .encrypt(key)
                       .rows(60, [](std::uint64_t i, RecordBuilder& r) {
                         r.setInteger(0, static_cast<std::int64_t>(i));
                         r.setText(1, "n" + std::to_string(i));
                         r.setText(2, std::string(i % 2 ? 3000 : 40, 'm'));
                         r.setBcd(3, std::to_string(i) + ".5");
                       })
                       .build(t);
  EXPECT_TRUE(s.ok()) << s.message();
  return t;
}

std::uint8_t flipTopBit(std::uint8_t b) { return static_cast<std::uint8_t>(b ^ 0x80); }
std::uint8_t toZero(std::uint8_t) { return 0; }
std::uint8_t toFF(std::uint8_t) { return 0xFF; }

// The verifier gives a verdict, or a status that says why it could not, and every finding reads.
void verifyAll(const BuiltTable& t) {
  vell::Verification v;
  const Status s = pxtest::verify(t.dbPath, v);
  EXPECT_TRUE(definedOutcome(s)) << s.message();
  if (!s.ok()) {
    EXPECT_FALSE(s.message().empty());
  } else {
    EXPECT_LE(v.level, vell::kLevelNothingLeft);
  }
  for (const vell::LevelledFinding& f : v.findings) EXPECT_FALSE(f.finding.message().empty());
}

struct SweepCase { const char* name; std::uint8_t version; std::uint32_t key; bool indexFile; };

TEST(HeaderSweep, EveryHeaderByteDamagedThreeWays) {
  const SweepCase kCases[] = {
      {"7.x table", kVersion7, 0, false},
      {"3.5 table", kVersion35, 0, false},
      {"5.x encrypted table", kVersion5, 0x1234ABCD, false},
      {"7.x primary index", kVersion7, 0, true},
  };
  for (const SweepCase& c : kCases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const BuiltTable t = buildSample(dir.path(), c.version, c.key);
    const std::string target = c.indexFile ? t.pxPath : t.dbPath;
    const Bytes healthy = readAll(target);
    TableFile f;
    ASSERT_TRUE(TableFile::open(target, FileKind::kAny, f).ok());
    const std::size_t used = f.header().realHeaderSize;
    f = TableFile();
    for (std::size_t at = 0; at < used; ++at) {
      for (auto damage : {flipTopBit, toZero, toFF}) {
        SCOPED_TRACE("byte " + std::to_string(at));
        Bytes bytes = healthy;
        bytes[at] = damage(bytes[at]);
        if (bytes[at] == healthy[at]) continue;
        ASSERT_TRUE(writeFile(px::FileSystem::posix(), target, bytes, CreateMode::kReplace, false).ok());
        verifyAll(t);
        EXPECT_EQ(readAll(target), bytes);
      }
    }
  }
}

// The same on copies of real tables: a 3.0 header that is not block aligned, a 5.x protected
// table, a 4.x table with a free list, memo file and primary index.
TEST(HeaderSweep, RealTableHeadersDamagedThreeWays) {
  SKIP_WITHOUT_REAL_FIXTURES();
  struct RealCase { const char* dir; const char* db; std::vector<const char*> companions; };
  const RealCase kCases[] = {
      {"paradoxReader/PCLDATA", "LPI.DB", {}},
      {"paradoxdriver/encrypt", "encrypted.db", {}},
      {"python-pxlib", "KOMMENT.DB", {"KOMMENT.MB", "KOMMENT.PX"}},
  };
  for (const RealCase& c : kCases) {
    SCOPED_TRACE(c.db);
    ScratchDir dir;
    BuiltTable t;
    t.dbPath = dir.file(c.db);
    for (const char* name : c.companions)
      ASSERT_TRUE(writeFile(px::FileSystem::posix(), dir.file(name),
                            readAll(mervo::test::realFixture(std::string(c.dir) + "/" + name)), CreateMode::kNew, false)
                      .ok());
    const Bytes healthy = readAll(mervo::test::realFixture(std::string(c.dir) + "/" + c.db));
    ASSERT_FALSE(healthy.empty());
    TableFile f;
    ASSERT_TRUE(writeFile(px::FileSystem::posix(), t.dbPath, healthy, CreateMode::kNew, false).ok());
    ASSERT_TRUE(TableFile::open(t.dbPath, FileKind::kTable, f).ok());
    const std::size_t used = std::max<std::size_t>(f.header().realHeaderSize, std::min<std::size_t>(f.header().headerSize, 0x100));
    f = TableFile();
    for (std::size_t at = 0; at < used && at < healthy.size(); ++at) {
      for (auto damage : {flipTopBit, toZero, toFF}) {
        SCOPED_TRACE("byte " + std::to_string(at));
        Bytes bytes = healthy;
        bytes[at] = damage(bytes[at]);
        if (bytes[at] == healthy[at]) continue;
        ASSERT_TRUE(writeFile(px::FileSystem::posix(), t.dbPath, bytes, CreateMode::kReplace, false).ok());
        verifyAll(t);
      }
    }
  }
}

// A file cut anywhere in its first bytes, with the version byte sound and damaged (a damaged version
// makes the reader look for the copy the data header keeps, which such a file may not hold).
TEST(HeaderSweep, FilesCutShortAtEveryLength) {
  ScratchDir dir;
  const BuiltTable t = buildSample(dir.path(), kVersion7, 0);
  const Bytes healthy = readAll(t.dbPath);
  for (std::size_t len = 0; len <= 0x140; ++len) {
    for (bool damagedVersion : {false, true}) {
      SCOPED_TRACE("length " + std::to_string(len) + (damagedVersion ? ", version damaged" : ""));
      Bytes bytes(healthy.begin(), healthy.begin() + static_cast<std::ptrdiff_t>(len));
      if (damagedVersion && len > 0x39) bytes[0x39] = 0xEE;
      ASSERT_TRUE(writeFile(px::FileSystem::posix(), t.dbPath, bytes, CreateMode::kReplace, false).ok());
      verifyAll(t);
    }
  }
}

// Random bytes anywhere in each file of a table family, a few at a time.
TEST(HeaderSweep, RandomDamageAcrossTheFamily) {
  ScratchDir dir;
  const BuiltTable t = buildSample(dir.path(), kVersion7, 0);
  std::vector<std::string> files = {t.dbPath, t.pxPath, t.mbPath, t.xPaths.at(0), t.yPaths.at(0)};
  std::vector<Bytes> healthy;
  for (const std::string& f : files) healthy.push_back(readAll(f));
  std::mt19937 rng(20261216);
  for (int round = 0; round < 400; ++round) {
    const std::size_t which = rng() % files.size();
    Bytes bytes = healthy[which];
    const int hits = 1 + static_cast<int>(rng() % 8);
    for (int h = 0; h < hits; ++h) bytes[rng() % bytes.size()] = static_cast<std::uint8_t>(rng());
    if (rng() % 10 == 0) bytes.resize(rng() % bytes.size());  // cut short now and then
    ASSERT_TRUE(writeFile(px::FileSystem::posix(), files[which], bytes, CreateMode::kReplace, false).ok());
    SCOPED_TRACE("round " + std::to_string(round) + " file " + files[which]);
    verifyAll(t);
    ASSERT_TRUE(writeFile(px::FileSystem::posix(), files[which], healthy[which], CreateMode::kReplace, false).ok());
  }
}

// Counters that lie about sizes: no allocation follows them.
TEST(HeaderSweep, LyingCountersStayCheap) {
  ScratchDir dir;
  const BuiltTable t = buildSample(dir.path(), kVersion7, 0);
  struct Lie { std::size_t offset; Bytes bytes; };
  const Lie kLies[] = {
      {0x06, {0xFF, 0xFF, 0xFF, 0xFF}},  // four billion records
      {0x0C, {0xFF, 0xFF}},              // 65535 blocks
      {0x21, {0xFF, 0x00}},              // 255 fields
      {0x02, {0xFF, 0xFF}},              // header of 64 KB
  };
  for (const Lie& l : kLies) {
    SCOPED_TRACE(l.offset);
    const Bytes healthy = readAll(t.dbPath);
    ASSERT_TRUE(patchBytes(t.dbPath, l.offset, l.bytes).ok());
    verifyAll(t);
    ASSERT_TRUE(writeFile(px::FileSystem::posix(), t.dbPath, healthy, CreateMode::kReplace, false).ok());
  }
  // A memo descriptor claiming 4 GB is refused before any allocation.
  TableFile f;
  ASSERT_TRUE(TableFile::open(t.dbPath, FileKind::kTable, f).ok());
  const auto field = f.record(1, 1).field(2);
  Bytes lying(field.begin(), field.end());
  putLe32(lying.data() + lying.size() - 6, 0xFFFFFFF0u);
  MemoFile mb;
  ASSERT_TRUE(MemoFile::open(px::FileSystem::posix(), t.mbPath, 0, mb).ok());
  std::vector<std::uint8_t> value;
  Findings out;
  EXPECT_FALSE(MemoFile::fetch(&mb, lying, value, &out, Finding{}));
  EXPECT_LT(value.capacity(), 1u << 20);
  EXPECT_TRUE(out.anyDamage());
}

}  // namespace
