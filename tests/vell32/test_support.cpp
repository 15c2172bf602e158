/*
 * Helpers that build real tables with the fixture builder, run steps in child processes
 * (optionally on a faulting file system that stops the child partway), and turn a directory or a
 * table into comparable values. A Snapshot maps each regular file's name to its bytes, so two
 * snapshots are equal only when the same files hold the same bytes. recordsOf turns each record
 * into one string, with memo values fetched from the .MB. recordSet makes the comparison ignore
 * record order. Tests take a snapshot or record set before an operation and compare it with one
 * taken after.
 */
#include "test_support.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "codepage/codepage.h"
#include "paradox/file_io.h"
#include "paradox/memo_file.h"
#include "support/fault_file_system.h"

#include <gtest/gtest.h>

namespace vt {

// The child leaves through _exit, so no test teardown or exit handlers run twice; -1 covers a
// failed fork, a failed wait and a child ended by a signal.
int runInChild(const std::function<px::Status()>& step) {
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) _exit(step().ok() ? 0 : 1);
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// The plan and the faulting file system are made inside the child, so its stop and its state never
// reach the parent; the parent only sees the exit status.
int runStoppedAt(std::uint64_t stopAt, const std::function<px::Status(px::FileSystem&)>& step) {
  return runInChild([&] {
    px::test::FaultPlan plan;
    plan.abortAt = stopAt;
    px::test::FaultFileSystem faults;
    faults.setPlan(plan);
    return step(faults);
  });
}

std::vector<std::uint8_t> readBytes(const std::string& path) { return px::fixtures::readAll(path); }

Snapshot snapshot(const std::string& dir) {
  Snapshot out;
  std::vector<std::string> names;
  // A listing that fails leaves names empty, so a missing directory snapshots as an empty map.
  px::FileSystem::posix().listDirectory(dir, names);
  for (const std::string& n : names) {
    struct stat st {};
    // Only regular files are kept, so subfolders such as Recovery never enter a snapshot or its
    // comparisons.
    if (::stat((dir + "/" + n).c_str(), &st) == 0 && S_ISREG(st.st_mode)) out[n] = readBytes(dir + "/" + n);
  }
  return out;
}

Snapshot tableFilesOf(const Snapshot& all) {
  Snapshot out;
  for (const auto& [name, bytes] : all) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) continue;
    std::string ext = name.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), ::toupper);
    // Any three-letter extension starting with X or Y counts as an index file, e.g. ORDERS.X02 is
    // kept and OTHER.LCK is dropped; names with no dot are skipped.
    const bool index = ext.size() == 3 && (ext[0] == 'X' || ext[0] == 'Y');
    if (ext == "DB" || ext == "PX" || ext == "MB" || ext == "VAL" || index) out[name] = bytes;
  }
  return out;
}

Snapshot backupAsOriginal(const std::string& rebuildFolder, const std::string& backupStem, const std::string& tableStem,
                          const std::string& dbName) {
  Snapshot out;
  for (auto& [name, bytes] : snapshot(rebuildFolder)) {
    // A prefix test: only names starting with the backup stem and a dot are kept.
    if (name.rfind(backupStem + ".", 0) != 0) continue;
    const std::string ext = name.substr(backupStem.size() + 1);
    std::string upper = ext;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    // Example: with stem Backup, Backup.Db becomes dbName (ORDERS.DB) and Backup.px becomes
    // ORDERS.px, keeping the extension's own case.
    out[upper == "DB" ? dbName : tableStem + "." + ext] = bytes;
  }
  return out;
}

std::vector<std::string> recordsOf(const std::string& dbPath) {
  std::vector<std::string> out;
  px::TableFile db;
  // A table that cannot be opened yields no records, which compares unequal to any non-empty set.
  if (!px::TableFile::open(dbPath, px::FileKind::kTable, db).ok()) return out;
  px::MemoFile mb;
  const px::MemoFile* mbp = nullptr;
  if (const std::optional<std::string> m = px::findCompanion(px::FileSystem::posix(), dbPath, "MB"))
    if (px::MemoFile::open(px::FileSystem::posix(), *m, db.header().encryptionKey(), mb).ok()) mbp = &mb;
  std::vector<std::uint8_t> value;
  db.forEachRecord([&](const px::RecordView& r, const px::RecordPos&) {
    std::string text;
    for (std::size_t i = 0; i < r.layout().fieldCount(); ++i) {
      if (i > 0) text += '|';
      if (px::isBlobType(r.layout().slots()[i].type)) {
        px::MemoFile::fetch(mbp, r.field(i), value, nullptr, px::Finding{});
        // The blob prefix keeps a memo's text apart from a non-blob value that happens to read the
        // same.
        text += "blob:" + std::string(value.begin(), value.end());
      } else {
        text += r.value(i).debugString();
      }
    }
    out.push_back(std::move(text));
    return true;
  });
  return out;
}

std::multiset<std::string> recordSet(const std::string& dbPath) {
  const std::vector<std::string> v = recordsOf(dbPath);
  // A multiset ignores order but still counts duplicate records.
  return {v.begin(), v.end()};
}

std::vector<std::string> rebuildFoldersOf(const std::string& dir, const std::string& dbName) {
  std::vector<std::string> out, names;
  // Full paths under dir/Recovery/dbName that start with rebuild-; a missing folder gives an empty
  // list.
  const std::string folder = dir + "/Recovery/" + dbName;
  px::FileSystem::posix().listDirectory(folder, names);
  for (const std::string& n : names)
    if (n.rfind("rebuild-", 0) == 0) out.push_back(folder + "/" + n);
  std::sort(out.begin(), out.end());
  return out;
}

px::fixtures::BuiltTable buildOrders(const std::string& dir, std::uint64_t rows, std::uint32_t encryptionKey) {
  px::fixtures::TableBuilder b(dir, "ORDERS");
  b.version(px::kVersion7)
      .blockSize(1)
      .codePage(932)
      .field(px::FieldType::kLong, 4, "Id")
      .field(px::FieldType::kAlpha, 20, "Name")
      .field(px::FieldType::kNumber, 8, "Amount")
      .field(px::FieldType::kMemo, 20, "Memo")
      .field(px::FieldType::kLogical, 1, "Flag")
      .key(1);
  px::IndexSpec byName;
  byName.fields = {1};
  b.secondaryIndex(byName);
  if (encryptionKey != 0) b.encrypt(encryptionKey);
  b.rows(rows, [](std::uint64_t i, px::RecordBuilder& r) {
    r.setInteger(0, static_cast<std::int64_t>(i + 1));
    // Names count down from name-1000, so ordering by Name (the secondary index on field 1)
    // reverses the Id order.
    r.setText(1, "name-" + std::to_string(1000 - i));
    r.setReal(2, static_cast<double>(i) * 1.5);
    // Rows 0, 3, 6, ... get a memo longer than the ten-byte leader; the rest a short one such as
    // m1.
    r.setText(3, i % 3 == 0 ? "a memo longer than its ten-byte leader, number " + std::to_string(i)
                            : "m" + std::to_string(i));
    r.setLogical(4, i % 2 == 0);
  });
  px::fixtures::BuiltTable t;
  const px::Status s = b.build(t);
  // EXPECT, not ASSERT, so the test goes on and t is returned however far build filled it.
  EXPECT_TRUE(s.ok()) << s.message();
  return t;
}

px::fixtures::BuiltTable buildMembers(const std::string& dir, std::uint64_t rows) {
  px::fixtures::TableBuilder b(dir, "KAIIN");
  b.version(px::kVersion7)
      .blockSize(1)
      .codePage(932)
      .field(px::FieldType::kAlpha, 20, codepage::utf8ToCp932("氏名").value())
      .field(px::FieldType::kLogical, 1, codepage::utf8ToCp932("会員").value());
  b.rows(rows, [](std::uint64_t i, px::RecordBuilder& r) {
    r.setText(0, "member " + std::to_string(i));
    r.setLogical(1, i % 2 == 0);
  });
  px::fixtures::BuiltTable t;
  const px::Status s = b.build(t);
  EXPECT_TRUE(s.ok()) << s.message();
  return t;
}

px::fixtures::BuiltTable buildNotes(const std::string& dir, std::uint64_t rows) {
  px::fixtures::TableBuilder b(dir, "NOTES");
  b.version(px::kVersion4)
      .blockSize(1)
      .codePage(437)
      .field(px::FieldType::kAlpha, 30, "Text")
      .field(px::FieldType::kShort, 2, "Number");
  b.rows(rows, [](std::uint64_t i, px::RecordBuilder& r) {
    r.setText(0, "note " + std::to_string(i));
    r.setInteger(1, static_cast<std::int64_t>(i));
  });
  px::fixtures::BuiltTable t;
  const px::Status s = b.build(t);
  EXPECT_TRUE(s.ok()) << s.message();
  return t;
}

}  // namespace vt
