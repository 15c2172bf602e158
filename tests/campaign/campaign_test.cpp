// The damage campaign: healthy tables of many shapes (generated, and copies of the real ones), each
// damaged by one seeded fault, then verified and rebuilt (every other one as a rebuild of many
// tables takes it). Before the damage a ledger records every record (its values and memo bytes, its
// block and slot); afterwards properties are checked, not expected numbers:
//   - every ledger record of a block the damage did not touch is back (rebuilt table or KEYVIOL.DB);
//   - a damage that touched no record's bytes brings back no row the ledger lacks, none twice;
//   - level 0 or 1 only when every ledger record came back in the rebuilt table;
//   - verification changes no file; the rebuilt table verifies at 0 and pxlib reads it;
//   - each table is done within a time bound, and its verification and rebuild, each in a child
//     process of its own, grow its resident memory by no more than a bound that is the same for
//     every damage.
// The slice in ctest runs a fixed seed range; tests/campaign/long-run.sh runs on for an hour
// (MERVO_CAMPAIGN_SEED, MERVO_CAMPAIGN_CASES, MERVO_CAMPAIGN_SECONDS). MERVO_CAMPAIGN_KEEP=DIR keeps a
// copy of each damaged family in DIR/SEED, to look at a failing case with the tool itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "oracle_check.h"
#include "paradox/file_io.h"
#include "paradox/format.h"
#include "paradox/header.h"
#include "paradox/memo_file.h"
#include "paradox/table_file.h"
#include "support/fixture_builder.h"
#include "support/real_fixtures.h"
#include "vell32/test_support.h"
#include "vell32/operations.h"

namespace {

namespace fx = px::fixtures;
using Random = std::mt19937_64;

std::uint64_t envNumber(const char* name, std::uint64_t fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::strtoull(v, nullptr, 10) : fallback;
}

std::uint64_t pick(Random& r, std::uint64_t below) { return below == 0 ? 0 : r() % below; }

// ---- healthy tables ----

const char* const kRealTables[] = {
    "python-pxlib/KOMMENT.DB", "python-pxlib/LAND.DB", "paradoxdriver/db/AREACODE.DB",
    "pxlib/testdata/TypSammlung.DB", "paradoxdriver/areas/STATES.DB",
};

// A generated table: version, block size, fields of several types, keyed or not, a memo, a
// secondary index, as the seed says. With blockSizeKb, a 7.x table of that block size and some
// rows: one to take a block from.
std::string buildGenerated(Random& r, const std::string& dir, std::uint8_t blockSizeKb = 0) {
  static const std::uint8_t kVersions[] = {px::kVersion35, px::kVersion4, px::kVersion5, px::kVersion7};
  fx::TableBuilder b(dir, "T");
  const std::uint8_t version = kVersions[pick(r, 4)];
  const std::uint8_t seededKb = static_cast<std::uint8_t>(1u << pick(r, 3));
  b.version(blockSizeKb ? px::kVersion7 : version).blockSize(blockSizeKb ? blockSizeKb : seededKb);
  const bool keyed = pick(r, 3) != 0;
  const bool memo = pick(r, 2) == 0;
  b.field(px::FieldType::kLong, 4, "Id");
  const unsigned alpha = 1 + static_cast<unsigned>(pick(r, 40));
  b.field(px::FieldType::kAlpha, alpha, "Name");
  b.field(px::FieldType::kShort, 2, "Small");
  b.field(px::FieldType::kNumber, 8, "Amount");
  b.field(px::FieldType::kLogical, 1, "Flag");
  b.field(px::FieldType::kDate, 4, "Day");
  if (memo) b.field(px::FieldType::kMemo, 20, "Notes");
  if (keyed) b.key(1);
  if (pick(r, 2) == 0) b.secondaryIndex(px::IndexSpec::on({1}));
  const std::uint64_t rows = blockSizeKb ? 20 + pick(r, 380) : pick(r, 400);
  const std::uint64_t salt = r();
  b.rows(rows, [alpha, memo, salt](std::uint64_t i, px::RecordBuilder& rec) {
    Random v(salt + i);
    rec.setInteger(0, static_cast<std::int64_t>(i * 3 + 1));
    rec.setText(1, std::string("n") .append(std::to_string(v() % 100000)).substr(0, alpha));
    rec.setInteger(2, static_cast<std::int64_t>(v() % 30000));
    rec.setReal(3, static_cast<double>(v() % 1000000) / 100.0);
    rec.setLogical(4, v() % 2 == 0);
    rec.setInteger(5, static_cast<std::int64_t>(700000 + v() % 30000));
    if (memo) rec.setText(6, std::string(static_cast<std::size_t>(v() % 3000), static_cast<char>('a' + v() % 26)));
  });
  fx::BuiltTable t;
  const px::Status s = b.build(t);
  EXPECT_TRUE(s.ok()) << s.message();
  return s.ok() ? t.dbPath : std::string();
}

// ---- the ledger ----

struct LedgerRecord {
  std::string text;  // every value, memo bytes included (vt::recordsOf)
  std::uint32_t block = 0;
  std::uint32_t slot = 0;
  bool memoInFile = false;  // a value of it lives in the .MB
};

std::vector<LedgerRecord> ledgerOf(const std::string& db) {
  std::vector<LedgerRecord> out;
  const std::vector<std::string> texts = vt::recordsOf(db);
  px::TableFile t;
  if (!px::TableFile::open(db, px::FileKind::kTable, t).ok()) return out;
  t.forEachRecord([&](const px::RecordView& rec, const px::RecordPos& pos) {
    LedgerRecord l;
    l.block = pos.block;
    l.slot = pos.slot;
    for (std::size_t i = 0; i < rec.layout().fieldCount(); ++i)
      if (px::isBlobType(rec.layout().slots()[i].type)) {
        const px::BlobRef blob = rec.blob(i);
        l.memoInFile = l.memoInFile || (!blob.blank() && !blob.inRecord());
      }
    if (out.size() < texts.size()) l.text = texts[out.size()];
    out.push_back(std::move(l));
    return true;
  });
  return out;
}

// ---- damage ----

struct Damage {
  std::string name;
  std::set<std::uint32_t> blocks;  // .DB blocks whose bytes changed (record bytes or block header)
  bool recordBytes = false;        // bytes of records changed (not only headers, links, companions)
  bool memo = false;               // the .MB changed
  bool allBlocks = false;          // the .DB header's structure changed: no block is safe
};

std::string companionOf(const std::string& db, const char* ext) {
  return px::findCompanion(px::FileSystem::posix(), db, ext).value_or("");
}

std::vector<std::string> companionsOf(const std::string& db) {
  std::vector<std::string> out;
  for (const char* ext : {"PX", "MB", "X02", "Y02"})
    if (std::string p = companionOf(db, ext); !p.empty()) out.push_back(p);
  return out;
}

void writeAll(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  ASSERT_TRUE(px::writeFile(px::FileSystem::posix(), path, bytes, px::CreateMode::kReplace, false).ok());
}

// A block of the data chain of another table's file with blocks of `blockSize` bytes: a sound block,
// but not this table's. Empty when none could be made.
std::vector<std::uint8_t> foreignBlock(Random& r, std::uint32_t blockSize) {
  fx::ScratchDir other;
  const std::string db = buildGenerated(r, other.path(), static_cast<std::uint8_t>(blockSize / 1024));
  px::TableFile t;
  if (db.empty() || !px::TableFile::open(db, px::FileKind::kTable, t).ok() || t.chain().empty()) return {};
  const std::span<const std::uint8_t> b = t.blockBytes(t.chain()[pick(r, t.chain().size())]);
  return {b.begin(), b.end()};
}

// One seeded damage of the table family, and what it touched.
Damage damage(Random& r, const std::string& db) {
  std::vector<std::uint8_t> bytes = fx::readAll(db);
  Damage d;
  if (bytes.size() < 0x58) return d;
  const std::uint32_t headerSize = px::le16(&bytes[2]);
  const std::uint32_t blockSize = bytes[5] * 1024u;
  const std::uint64_t body = bytes.size() > headerSize ? bytes.size() - headerSize : 0;
  const std::uint32_t blocks = blockSize ? static_cast<std::uint32_t>((body + blockSize - 1) / blockSize) : 0;
  const auto blockOf = [&](std::uint64_t at) { return static_cast<std::uint32_t>((at - headerSize) / blockSize + 1); };
  const auto touch = [&](std::uint64_t from, std::uint64_t to) {
    for (std::uint64_t at = from; at < to && at < bytes.size(); at += 1) {
      if (at < headerSize) { d.allBlocks = d.allBlocks || at >= 0x58; continue; }
      d.blocks.insert(blockOf(at));
      if ((at - headerSize) % blockSize >= px::kBlockHeaderSize) d.recordBytes = true;
    }
  };
  const std::vector<std::string> companions = companionsOf(db);
  const unsigned kind = static_cast<unsigned>(pick(r, blocks > 0 ? 16 : 4));
  switch (blocks > 0 ? kind : (kind == 0 ? 11u : 12u + kind)) {
    case 0: {  // bytes flipped
      d.name = "bytes flipped";
      for (unsigned i = 0, n = 1 + static_cast<unsigned>(pick(r, 8)); i < n; ++i) {
        const std::uint64_t at = headerSize + pick(r, body);
        bytes[at] ^= static_cast<std::uint8_t>(1u << pick(r, 8));
        touch(at, at + 1);
      }
      break;
    }
    case 1: {  // a run zeroed
      d.name = "run zeroed";
      const std::uint64_t at = headerSize + pick(r, body), n = 1 + pick(r, 2 * blockSize);
      for (std::uint64_t i = at; i < at + n && i < bytes.size(); ++i) bytes[i] = 0;
      touch(at, at + n);
      break;
    }
    case 2: {  // a block wiped
      d.name = "block wiped";
      const std::uint64_t b = pick(r, blocks), at = headerSize + b * blockSize;
      for (std::uint64_t i = at; i < at + blockSize && i < bytes.size(); ++i) bytes[i] = 0;
      touch(at, at + blockSize);
      break;
    }
    case 3: case 4: {  // blocks swapped, or one copied over another
      const bool copy = kind == 4;
      d.name = copy ? "block duplicated" : "blocks swapped";
      const std::uint64_t a = pick(r, blocks), b = pick(r, blocks);
      const std::uint64_t atA = headerSize + a * blockSize, atB = headerSize + b * blockSize;
      if (a == b || atA + blockSize > bytes.size() || atB + blockSize > bytes.size()) break;
      for (std::uint64_t i = 0; i < blockSize; ++i) {
        if (copy) bytes[atB + i] = bytes[atA + i];
        else std::swap(bytes[atA + i], bytes[atB + i]);
      }
      touch(atB, atB + blockSize);
      if (!copy) touch(atA, atA + blockSize);
      break;
    }
    case 5: case 6: {  // a link redirected or cut
      d.name = kind == 5 ? "link redirected" : "link cut";
      const std::uint64_t at = headerSize + pick(r, blocks) * blockSize + pick(r, 2) * 2;
      const std::uint16_t to = kind == 5 ? static_cast<std::uint16_t>(pick(r, blocks + 3)) : 0;
      bytes[at] = static_cast<std::uint8_t>(to);
      bytes[at + 1] = static_cast<std::uint8_t>(to >> 8);
      touch(at, at + 2);
      break;
    }
    case 7: {  // a row count changed
      d.name = "row count changed";
      const std::uint64_t at = headerSize + pick(r, blocks) * blockSize + 4;
      const std::uint16_t v = static_cast<std::uint16_t>(r());
      bytes[at] = static_cast<std::uint8_t>(v);
      bytes[at + 1] = static_cast<std::uint8_t>(v >> 8);
      touch(at, at + 2);
      break;
    }
    case 8: {  // the file cut
      d.name = "table file cut";
      const std::uint64_t at = headerSize + pick(r, body);
      bytes.resize(at);
      for (std::uint32_t b = blockOf(at); b <= blocks; ++b) d.blocks.insert(b);
      d.recordBytes = true;
      break;
    }
    case 9: {  // a block moved to the end, its place zeroed
      d.name = "block moved";
      const std::uint64_t b = pick(r, blocks), at = headerSize + b * blockSize;
      if (at + blockSize > bytes.size()) break;
      const std::vector<std::uint8_t> moved(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                            bytes.begin() + static_cast<std::ptrdiff_t>(at + blockSize));
      std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + blockSize), 0);
      bytes.resize(headerSize + std::uint64_t{blocks} * blockSize, 0);
      bytes.insert(bytes.end(), moved.begin(), moved.end());
      touch(at, at + blockSize);
      break;
    }
    case 10: {  // a block of another table's file written over one of this table's
      d.name = "block of another table";
      const std::uint64_t at = headerSize + pick(r, blocks) * blockSize;
      const std::vector<std::uint8_t> foreign = foreignBlock(r, blockSize);
      if (foreign.empty() || at + blockSize > bytes.size()) break;
      std::copy(foreign.begin(), foreign.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
      touch(at, at + blockSize);
      break;
    }
    case 11: {  // a header counter changed, or a field's description
      const std::size_t fieldList = px::hasDataHeader(bytes[0x39]) ? 0x78 : 0x58;
      const std::uint16_t fields = px::le16(&bytes[0x21]);
      if (pick(r, 2) == 0 && fields > 0 && fieldList + 2u * fields <= headerSize && fieldList + 2u * fields <= bytes.size()) {
        const std::size_t at = fieldList + 2 * pick(r, fields) + pick(r, 2);  // its type or its size
        d.name = std::string("field ") + (at % 2 == 0 ? "type" : "size") + " damaged";
        // Another type or size that still fits reads every record otherwise: no reader can tell.
        d.allBlocks = d.recordBytes = true;
        bytes[at] = static_cast<std::uint8_t>(pick(r, 2) == 0 ? 0 : r());
        break;
      }
      static const std::size_t kCounters[] = {0x06, 0x0A, 0x0C, 0x0E, 0x10, 0x4D};
      const std::size_t at = kCounters[pick(r, 6)];
      d.name = "header counter changed at " + std::to_string(at);
      bytes[at] = static_cast<std::uint8_t>(r());
      break;
    }
    case 12: {  // the chain's records dealt out to each other's places: every one intact
      d.name = "records shuffled";
      const std::uint32_t recordSize = px::le16(&bytes[0]);
      std::vector<std::uint64_t> slots;
      std::set<std::uint32_t> seen;
      for (std::uint32_t n = px::le16(&bytes[0x0E]); n >= 1 && n <= blocks && seen.insert(n).second;) {
        const std::uint64_t at = headerSize + std::uint64_t{n - 1} * blockSize;
        if (at + blockSize > bytes.size() || recordSize == 0) break;
        const int rows = static_cast<std::int16_t>(px::le16(&bytes[at + 4])) / static_cast<int>(recordSize) + 1;
        for (int i = 0; i < rows && px::kBlockHeaderSize + (i + 1) * recordSize <= blockSize; ++i)
          slots.push_back(at + px::kBlockHeaderSize + std::uint64_t(i) * recordSize);
        n = px::le16(&bytes[at]);
      }
      for (std::size_t i = slots.size(); i > 1; --i) {
        const std::uint64_t a = slots[i - 1], b = slots[pick(r, i)];
        if (a != b) std::swap_ranges(bytes.begin() + a, bytes.begin() + a + recordSize, bytes.begin() + b);
      }
      break;
    }
    default: {  // a companion deleted, cut or flipped
      if (companions.empty()) {
        d.name = "record count changed";
        bytes[0x06] = static_cast<std::uint8_t>(bytes[0x06] + 1 + pick(r, 50));
        break;
      }
      const std::string& c = companions[pick(r, companions.size())];
      d.memo = c == companionOf(db, "MB");
      std::vector<std::uint8_t> cb = fx::readAll(c);
      const unsigned how = static_cast<unsigned>(pick(r, 4));
      d.name = std::string(how == 0 ? "deleted " : how == 1 ? "cut " : how == 2 ? "flipped " : "swapped with another table's ") +
               px::baseName(c);
      if (how == 3) {
        // The file of the same kind of another table of this family's shape, under this one's name.
        fx::ScratchDir other;
        const std::string otherDb = buildGenerated(r, other.path());
        const std::string theirs = otherDb.empty() ? "" : companionOf(otherDb, c.substr(c.rfind('.') + 1).c_str());
        if (theirs.empty()) {
          d.name = "deleted " + px::baseName(c) + " (no other table's to swap with)";
          EXPECT_TRUE(px::FileSystem::posix().remove(c).ok());
        } else {
          writeAll(c, fx::readAll(theirs));
        }
      } else if (how == 0) {
        EXPECT_TRUE(px::FileSystem::posix().remove(c).ok());
      } else if (how == 1) {
        cb.resize(pick(r, cb.size()));
        writeAll(c, cb);
      } else if (!cb.empty()) {
        for (unsigned i = 0; i < 4; ++i) cb[pick(r, cb.size())] ^= static_cast<std::uint8_t>(1u << pick(r, 8));
        writeAll(c, cb);
      }
      return d;
    }
  }
  writeAll(db, bytes);
  return d;
}

// ---- the properties ----

struct Figures {
  std::uint64_t tables = 0, damages = 0, ledgerRecords = 0, lostByDamage = 0, lostByLibrary = 0, invented = 0,
                dishonest = 0, overcautious = 0, refused = 0, slow = 0, overMemory = 0, crashed = 0;
  long largestGrowthKb = 0;  // of resident memory, by one verification or rebuild
  std::map<std::string, std::uint64_t> lostByLibraryBecause;
  std::map<std::string, std::vector<std::uint64_t>> overcautiousSeeds;  // by damage, the first few seeds
  std::map<std::string, std::uint64_t> refusedBecause;                  // level 3-4 verdicts, by damage
};

std::multiset<std::string> rowsOf(const std::vector<std::string>& paths) {
  std::multiset<std::string> out;
  for (const std::string& p : paths)
    for (std::string& rec : vt::recordsOf(p)) out.insert(std::move(rec));
  return out;
}

// Resident memory a verification or rebuild may add, whatever the damage: the library reads a few
// windows of blocks at a time. An ASan build's quarantine of freed blocks counts in it too.
constexpr long kMemoryBoundKb = 64 * 1024;
constexpr unsigned kTimeBoundSeconds = 60;

// What a step run in a child process of its own left: the lines it wrote, how it ended, and how far
// its resident memory grew above what it started with (the parent's, shared at the fork).
struct ChildRun {
  bool finished = false;  // exited after the step; otherwise killed (signal), or by the time bound
  int signal = 0;
  std::vector<std::string> lines;
  long growthKb = 0;
};

long residentKb() {
  long pages = 0, resident = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

ChildRun inChild(const std::function<std::vector<std::string>()>& step) {
  ChildRun run;
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return run;
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) return run;
  if (child == 0) {
    close(pipeEnds[0]);
    alarm(kTimeBoundSeconds);
    const long before = residentKb();
    const std::vector<std::string> lines = step();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::string out = std::to_string(usage.ru_maxrss - before) + "\n";
    for (const std::string& l : lines) out += l + "\n";
    for (std::size_t at = 0; at < out.size();) {
      const ssize_t n = write(pipeEnds[1], out.data() + at, out.size() - at);
      if (n <= 0) _exit(2);
      at += static_cast<std::size_t>(n);
    }
    _exit(0);
  }
  close(pipeEnds[1]);
  std::string got;
  char buffer[4096];
  for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
  close(pipeEnds[0]);
  int status = 0;
  if (waitpid(child, &status, 0) != child) return run;
  run.finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  for (std::size_t at = 0, nl; (nl = got.find('\n', at)) != std::string::npos; at = nl + 1)
    run.lines.push_back(got.substr(at, nl - at));
  if (run.finished && !run.lines.empty()) {
    run.growthKb = std::strtol(run.lines.front().c_str(), nullptr, 10);
    run.lines.erase(run.lines.begin());
  }
  return run;
}

// A step's end and memory against the bounds; false when it did not finish.
bool withinBounds(const ChildRun& run, const char* what, Figures& fig) {
  if (!run.finished) {
    ++fig.crashed;
    ADD_FAILURE() << what << " did not finish: " << (run.signal == SIGALRM ? "over the time bound" : "signal ")
                  << (run.signal == SIGALRM ? "" : std::to_string(run.signal));
    return false;
  }
  fig.largestGrowthKb = std::max(fig.largestGrowthKb, run.growthKb);
  if (run.growthKb > kMemoryBoundKb) {
    ++fig.overMemory;
    ADD_FAILURE() << what << " grew resident memory by " << run.growthKb << " KB";
  }
  return true;
}

// The verdict, as the child reports it: "ok LEVEL" or "failed".
struct VerifyOutcome {
  bool ok = false;
  std::uint32_t level = 0;
};

VerifyOutcome verifyInChild(const std::string& db, const char* what, Figures& fig) {
  const ChildRun run = inChild([&] {
    vell::VerifyReport verdict;
    const px::Status s = vell::verifyTable(db.c_str(), {}, verdict);
    return std::vector<std::string>{s.ok() ? "ok" : "failed", std::to_string(verdict.level)};
  });
  VerifyOutcome out;
  if (!withinBounds(run, what, fig) || run.lines.size() < 2) return out;
  out.ok = run.lines[0] == "ok";
  out.level = static_cast<std::uint32_t>(std::strtoul(run.lines[1].c_str(), nullptr, 10));
  return out;
}

// What a rebuild in a child did: its status, its counts and the side tables it wrote.
struct RebuildOutcome {
  bool finished = false, ok = false;
  std::string message;
  std::uint64_t keyViolations = 0, problemRecords = 0, recordsLost = 0;
  std::vector<std::string> keyViolFiles, problemFiles;
};

// `batched`: as a rebuild of many tables takes it (vell::verifyThenRebuildAll, a batch of one),
// whose steps last by barriers and whose folder is marked otherwise; else as a single rebuild.
RebuildOutcome rebuildInChild(const std::string& db, bool batched, Figures& fig) {
  const ChildRun run = inChild([&] {
    vell::RebuildReport rebuilt;
    px::Status s;
    if (batched) {
      vell::verifyThenRebuildAll(
          {db}, {}, [](std::size_t, const vell::VerifyReport&) { return true; }, "Rebuild.DB", {}, 1,
          [&](std::size_t, vell::CheckedAndRebuilt& r) {
            s = r.checked.ok() ? r.rebuilt : r.checked;
            rebuilt = std::move(r.report);
          });
    } else {
      s = vell::rebuildTable(db.c_str(), std::string("Rebuild.DB"), {}, rebuilt);
    }
    std::string message = s.message();
    std::replace(message.begin(), message.end(), '\n', ' ');
    std::vector<std::string> lines{s.ok() ? "ok" : "failed", message, std::to_string(rebuilt.keyViolations),
                                   std::to_string(rebuilt.problemRecords), std::to_string(rebuilt.recordsLost)};
    for (const std::string& f : rebuilt.keyViolFiles) lines.push_back("k" + f);
    for (const std::string& f : rebuilt.problemFiles) lines.push_back("p" + f);
    return lines;
  });
  RebuildOutcome out;
  if (!withinBounds(run, "the rebuild", fig) || run.lines.size() < 5) return out;
  out.finished = true;
  out.ok = run.lines[0] == "ok";
  out.message = run.lines[1];
  out.keyViolations = std::strtoull(run.lines[2].c_str(), nullptr, 10);
  out.problemRecords = std::strtoull(run.lines[3].c_str(), nullptr, 10);
  out.recordsLost = std::strtoull(run.lines[4].c_str(), nullptr, 10);
  for (std::size_t i = 5; i < run.lines.size(); ++i)
    (run.lines[i][0] == 'k' ? out.keyViolFiles : out.problemFiles).push_back(run.lines[i].substr(1));
  return out;
}

void keepDamaged(const std::string& dir, std::uint64_t seed) {
  const char* keep = std::getenv("MERVO_CAMPAIGN_KEEP");
  if (keep == nullptr || *keep == '\0') return;
  const std::string to = std::string(keep) + "/" + std::to_string(seed);
  const std::string cmd = "mkdir -p '" + to + "' && cp -p '" + dir + "'/* '" + to + "'/";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

void runCase(std::uint64_t seed, Figures& fig) {
  Random r(seed);
  fx::ScratchDir dir;
  const bool real = pick(r, 5) == 0 && !mervo::test::realFixtures().empty();
  const std::string db = real ? mervo::test::copyRealTable(kRealTables[pick(r, std::size(kRealTables))], dir.path())
                              : buildGenerated(r, dir.path());
  if (db.empty()) return;
  const std::vector<LedgerRecord> ledger = ledgerOf(db);
  std::multiset<std::string> ledgerTexts;
  for (const LedgerRecord& l : ledger) ledgerTexts.insert(l.text);
  const Damage d = damage(r, db);
  SCOPED_TRACE("seed " + std::to_string(seed) + ": " + d.name);
  keepDamaged(dir.path(), seed);
  ++fig.tables;
  ++fig.damages;
  fig.ledgerRecords += ledger.size();
  const auto started = std::chrono::steady_clock::now();

  const vt::Snapshot before = vt::snapshot(dir.path());
  const VerifyOutcome verdict = verifyInChild(db, "the verification", fig);
  EXPECT_EQ(vt::tableFilesOf(vt::snapshot(dir.path())), vt::tableFilesOf(before)) << "verification changed a file";
  if (!verdict.ok || verdict.level >= 3) {
    ++fig.refused;
    ++fig.refusedBecause[d.name];
    fig.lostByDamage += ledger.size();
    return;
  }
  const RebuildOutcome rebuilt = rebuildInChild(db, seed % 2 == 1, fig);
  if (!rebuilt.finished) return;
  ASSERT_TRUE(rebuilt.ok) << "level " << verdict.level << " but the rebuild failed: " << rebuilt.message;

  const std::multiset<std::string> kept = vt::recordSet(db);
  const std::multiset<std::string> keyViol = rowsOf(rebuilt.keyViolFiles);
  const std::multiset<std::string> problems = rowsOf(rebuilt.problemFiles);
  std::map<std::string, std::size_t> backNeeded;
  for (const LedgerRecord& l : ledger) {
    const bool touched = d.allBlocks || d.blocks.count(l.block) > 0 || (d.memo && l.memoInFile);
    const bool back = kept.count(l.text) + keyViol.count(l.text) > backNeeded[l.text]++;
    if (back) continue;
    if (touched) {
      if (problems.count(l.text) == 0) ++fig.lostByDamage;
      continue;
    }
    ++fig.lostByLibrary;
    ++fig.lostByLibraryBecause[d.name];
    ADD_FAILURE() << "record of untouched block " << l.block << " slot " << l.slot << " not back: " << l.text;
  }
  if (!d.recordBytes && !d.memo) {
    for (const std::string& row : kept)
      if (kept.count(row) > ledgerTexts.count(row)) {
        ++fig.invented;
        ADD_FAILURE() << "row not in the ledger, or doubled: " << row;
        break;
      }
  }
  // A record whose bytes a damage turned into other valid values comes back changed, which no
  // reader can tell: only records that did not come back at all break a level's promise.
  std::multiset<std::string> missingFromKept, notInLedger;
  std::set_difference(ledgerTexts.begin(), ledgerTexts.end(), kept.begin(), kept.end(),
                      std::inserter(missingFromKept, missingFromKept.end()));
  std::set_difference(kept.begin(), kept.end(), ledgerTexts.begin(), ledgerTexts.end(),
                      std::inserter(notInLedger, notInLedger.end()));
  const std::size_t vanished = missingFromKept.size() - std::min(missingFromKept.size(), notInLedger.size());
  if (verdict.level <= 1 && vanished > 0) {
    ++fig.dishonest;
    ADD_FAILURE() << "level " << verdict.level << " but " << vanished << " records did not come back";
  }
  if (verdict.level == 2 && vanished == 0 && rebuilt.keyViolations + rebuilt.problemRecords + rebuilt.recordsLost == 0) {
    ++fig.overcautious;
    std::vector<std::uint64_t>& seeds = fig.overcautiousSeeds[d.name];
    if (seeds.size() < 5) seeds.push_back(seed);
  }

  vell::VerifyReport after;
  ASSERT_TRUE(vell::verifyTable(db.c_str(), {}, after).ok());
  std::string why;
  for (const auto& f : after.findings)
    if (f.level > 0) why += "\n  [" + std::to_string(f.level) + "] " + f.finding.message();
  EXPECT_EQ(after.level, 0u) << "the rebuilt table does not verify clean:" << why;
  if (companionOf(db, "MB").empty()) {
    EXPECT_TRUE(oracle::pxlibReadsAsWeDo(db));
  }
  const auto took = std::chrono::steady_clock::now() - started;
  if (took > std::chrono::seconds(kTimeBoundSeconds)) {
    ++fig.slow;
    ADD_FAILURE() << "took " << std::chrono::duration_cast<std::chrono::seconds>(took).count() << " s";
  }
}

void report(const Figures& f) {
  std::printf("campaign: %llu tables, %llu damages, %llu ledger records, %llu lost by damage, %llu lost by "
              "the library, %llu invented rows, %llu dishonest levels, %llu level-2 verdicts that cost nothing, "
              "%llu refused (level 3-4), %llu slow, %llu crashed or hung, %llu over the memory bound (largest "
              "growth %ld KB)\n",
              static_cast<unsigned long long>(f.tables), static_cast<unsigned long long>(f.damages),
              static_cast<unsigned long long>(f.ledgerRecords), static_cast<unsigned long long>(f.lostByDamage),
              static_cast<unsigned long long>(f.lostByLibrary), static_cast<unsigned long long>(f.invented),
              static_cast<unsigned long long>(f.dishonest), static_cast<unsigned long long>(f.overcautious),
              static_cast<unsigned long long>(f.refused), static_cast<unsigned long long>(f.slow),
              static_cast<unsigned long long>(f.crashed), static_cast<unsigned long long>(f.overMemory),
              f.largestGrowthKb);
  for (const auto& [why, n] : f.lostByLibraryBecause)
    std::printf("  lost by the library after \"%s\": %llu\n", why.c_str(), static_cast<unsigned long long>(n));
  for (const auto& [why, n] : f.refusedBecause)
    std::printf("  refused after \"%s\": %llu\n", why.c_str(), static_cast<unsigned long long>(n));
  for (const auto& [why, seeds] : f.overcautiousSeeds) {
    std::printf("  level 2 that cost nothing after \"%s\", seeds", why.c_str());
    for (const std::uint64_t s : seeds) std::printf(" %llu", static_cast<unsigned long long>(s));
    std::printf("\n");
  }
}

TEST(Campaign, PropertiesHoldOverSeededDamage) {
  const std::uint64_t first = envNumber("MERVO_CAMPAIGN_SEED", 1);
  const std::uint64_t cases = envNumber("MERVO_CAMPAIGN_CASES", 100);
  const std::uint64_t seconds = envNumber("MERVO_CAMPAIGN_SECONDS", 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  Figures figures;
  for (std::uint64_t seed = first; seed < first + cases || (seconds > 0 && std::chrono::steady_clock::now() < deadline);
       ++seed) {
    runCase(seed, figures);
    if (seconds > 0 && std::chrono::steady_clock::now() >= deadline) break;
  }
  report(figures);
  EXPECT_EQ(figures.lostByLibrary, 0u);
  EXPECT_EQ(figures.invented, 0u);
  EXPECT_EQ(figures.dishonest, 0u);
  EXPECT_EQ(figures.crashed, 0u);
  EXPECT_EQ(figures.overMemory, 0u);
}

}  // namespace
