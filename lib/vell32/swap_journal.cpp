#include "swap_journal.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <sstream>

#include "paradox/file_io.h"
#include "recovery_folder.h"

namespace vell {
namespace {

// File names may hold spaces or any byte; the journal keeps one token per name.
std::string encodeName(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    if (c > 0x20 && c < 0x7F && c != '%') {
      out += static_cast<char>(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

bool decodeName(const std::string& token, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < token.size(); ++i) {
    if (token[i] != '%') { out += token[i]; continue; }
    if (i + 2 >= token.size()) return false;
    unsigned v = 0;
    if (std::sscanf(token.substr(i + 1, 2).c_str(), "%2X", &v) != 1) return false;
    out += static_cast<char>(v);
    i += 2;
  }
  return !out.empty() && out.find('/') == std::string::npos && out != "." && out != "..";
}

const char* stateWord(JournalState s) {
  switch (s) {
    case JournalState::kPrepare: return "prepare";
    case JournalState::kSwap: return "swap";
    case JournalState::kUndo: return "undo";
    case JournalState::kDone: return "done";
    case JournalState::kMissing: break;
  }
  return "missing";
}

constexpr char kFirstLine[] = "vell-journal 1\n";
constexpr char kStatePrefix[] = "state ";
// Where the state word stands in a journal written here: on the line after the first.
constexpr std::size_t kStateAt = sizeof kFirstLine - 1 + sizeof kStatePrefix - 1;

std::string journalText(const Journal& journal) {
  std::string text = kFirstLine;
  text += std::string(kStatePrefix) + stateWord(journal.state) + "\n";
  text += "table " + encodeName(journal.table) + "\n";
  if (!journal.backup.empty()) text += "backup " + encodeName(journal.backup) + "\n";
  for (const auto& [from, to] : journal.moves)
    text += "move " + encodeName(from) + " " + encodeName(to) + "\n";
  for (const std::string& r : journal.removals) text += "remove " + encodeName(r) + "\n";
  for (const auto& [kept, original] : journal.kept)
    text += "kept " + encodeName(kept) + " " + encodeName(original) + "\n";
  text += "end\n";
  return text;
}

px::Status writeNextJournal(px::FileSystem& fileSystem, const std::string& folder, const Journal& journal,
                            px::CreateMode mode, bool sync) {
  const std::string text = journalText(journal);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  return px::writeFile(fileSystem, folder + "/" + kNextJournalName, {bytes, text.size()}, mode, sync);
}

}  // namespace

px::Status writeJournalFile(px::FileSystem& fileSystem, const std::string& folder, const Journal& journal,
                            bool sync) {
  return writeNextJournal(fileSystem, folder, journal, px::CreateMode::kReplace, sync);
}

px::Status fillJournalMark(px::FileSystem& fileSystem, const std::string& folder, const Journal& journal) {
  const std::optional<px::EntryInfo> mark = fileSystem.entryInfo(folder + "/" + kNextJournalName);
  const bool empty = mark && !mark->link && mark->kind == px::EntryKind::kFile && mark->size == 0;
  return writeNextJournal(fileSystem, folder, journal, empty ? px::CreateMode::kExisting : px::CreateMode::kReplace,
                          false);
}

px::Status placeJournal(px::FileSystem& fileSystem, const std::string& folder) {
  return fileSystem.rename(folder + "/" + kNextJournalName, folder + "/" + kJournalName);
}

px::Status writeJournal(px::FileSystem& fileSystem, const std::string& folder, const Journal& journal) {
  if (px::Status s = writeJournalFile(fileSystem, folder, journal, true); !s.ok()) return s;
  if (px::Status s = placeJournal(fileSystem, folder); !s.ok()) return s;
  // A "done" that a power cut takes leaves the "swap" before it, whole: finishing that swap again
  // moves nothing and marks it done once more. No later step waits for "done" to last.
  if (journal.state == JournalState::kDone) return px::Status::success();
  return fileSystem.syncDirectory(folder);
}

px::Status markJournalDone(px::FileSystem& fileSystem, const std::string& folder, Journal& journal) {
  journal.state = JournalState::kDone;
  const std::string path = folder + "/" + kJournalName;
  const std::string swapping = std::string(kFirstLine) + kStatePrefix + stateWord(JournalState::kSwap) + "\n";
  std::vector<std::uint8_t> bytes;
  if (px::Status s = px::readFile(fileSystem, path, bytes, 1 << 20); !s.ok()) return s;
  // Laid out otherwise (by an older writer): replaced whole, as any other state is.
  if (bytes.size() < swapping.size() || !std::equal(swapping.begin(), swapping.end(), bytes.begin()))
    return writeJournal(fileSystem, folder, journal);
  const std::string done = stateWord(JournalState::kDone);  // as long as "swap"
  return px::patchFile(fileSystem, path, kStateAt, {reinterpret_cast<const std::uint8_t*>(done.data()), done.size()});
}

px::Status readJournal(px::FileSystem& fileSystem, const std::string& folder, Journal& out) {
  return readJournalNamed(fileSystem, folder, kJournalName, out);
}

px::Status readJournalNamed(px::FileSystem& fileSystem, const std::string& folder, const char* fileName,
                            Journal& out) {
  out = Journal{};
  const std::string path = folder + "/" + fileName;
  if (!fileSystem.fileExists(path)) return px::Status::success();
  std::vector<std::uint8_t> bytes;
  if (px::Status s = px::readFile(fileSystem, path, bytes, 1 << 20); !s.ok()) return s;
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  const auto damaged = [&](const std::string& why) {
    return px::Status::failure(px::Code::kInterruptedRebuild, path, "the rebuild journal " + why);
  };
  std::string line;
  if (!std::getline(in, line) || line != "vell-journal 1") return damaged("has no known first line");
  bool ended = false;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string word, a, b;
    words >> word;
    if (word == "state") {
      words >> a;
      if (a == "prepare") out.state = JournalState::kPrepare;
      else if (a == "swap") out.state = JournalState::kSwap;
      else if (a == "undo") out.state = JournalState::kUndo;
      else if (a == "done") out.state = JournalState::kDone;
      else return damaged("names an unknown state \"" + a + "\"");
    } else if (word == "table") {
      words >> a;
      if (!decodeName(a, out.table)) return damaged("names no table");
    } else if (word == "backup") {
      words >> a;
      if (!decodeName(a, out.backup)) return damaged("names no backup");
    } else if (word == "move") {
      std::string from, to;
      words >> a >> b;
      if (!decodeName(a, from) || !decodeName(b, to)) return damaged("has a damaged move line");
      out.moves.emplace_back(from, to);
    } else if (word == "remove") {
      std::string name;
      words >> a;
      if (!decodeName(a, name)) return damaged("has a damaged remove line");
      out.removals.push_back(name);
    } else if (word == "kept") {
      std::string kept, original;
      words >> a >> b;
      if (!decodeName(a, kept) || !decodeName(b, original)) return damaged("has a damaged kept line");
      out.kept.emplace_back(kept, original);
    } else if (word == "end") {
      ended = true;
      break;
    } else {
      return damaged("has an unknown line \"" + line + "\"");
    }
  }
  if (!ended || out.state == JournalState::kMissing) return damaged("is incomplete");
  return px::Status::success();
}

px::Status checkSwapRights(const TableFiles& table, const std::string& folder, const Journal& journal) {
  px::FileSystem& fs = *table.fileSystem;
  for (const auto& [from, to] : journal.moves) {
    if (px::Status s = fs.mayReplace(folder + "/" + from); !s.ok()) return s;
    if (px::Status s = fs.mayReplace(table.pathOf(to)); !s.ok()) return s;
  }
  for (const std::string& name : journal.removals)
    if (px::Status s = fs.mayReplace(table.pathOf(name)); !s.ok()) return s;
  return px::Status::success();
}

px::Status keepOriginal(px::FileSystem& fs, const std::string& from, const std::string& to, bool replacedBySwap) {
  if (replacedBySwap) {
    if (px::Status s = fs.syncFile(from); !s.ok()) return s;
    if (fs.link(from, to).ok()) return px::Status::success();
  }
  return px::copyFile(fs, from, to);
}

namespace {

// Puts the old bytes of table file `name` back from its backup: a second name for the backup (or a
// copy) made in the folder, then renamed over the table file in one step.
px::Status restoreFromBackup(const TableFiles& table, const std::string& folder, const std::string& backup,
                             const std::string& name) {
  px::FileSystem& fs = *table.fileSystem;
  const std::string source = folder + "/" + backup;
  const std::string temp = source + ".restore";
  if (px::Status s = fs.remove(temp, true); !s.ok()) return s;
  if (!fs.link(source, temp).ok())
    if (px::Status s = px::copyFile(fs, source, temp); !s.ok()) return s;
  px::Status moved = fs.rename(temp, table.pathOf(name));
  if (!moved.ok()) fs.remove(temp, true);  // the backup itself is all the operator needs
  return moved;
}

const std::string* backupOf(const Journal& journal, const std::string& name) {
  for (const auto& [kept, original] : journal.kept)
    if (original == name) return &kept;
  return nullptr;
}

}  // namespace

px::Status undoRefusedSwap(const TableFiles& table, const std::string& folder, const Journal& journal,
                           const px::Status& refusal) {
  // A journal that does not say where each replaced file was kept (an older one) cannot be
  // undone: the next call finishes it.
  if (journal.kept.empty())
    return px::Status::failure(px::Code::kInterruptedRebuild, refusal.where,
                               "the swap of the rebuilt table could not be finished: " + refusal.message());
  const px::Status undone = undoSwap(table, folder, journal);
  if (!undone.ok()) return undone;
  return px::Status::failure(refusal.code, refusal.where,
                             refusal.what + "; the swap was undone and the original table is as it was");
}

px::Status moveRebuiltFiles(const TableFiles& table, const std::string& folder, const Journal& journal) {
  px::FileSystem& fs = *table.fileSystem;
  for (const auto& [from, to] : journal.moves) {
    const std::string source = folder + "/" + from;
    // Already moved by an earlier, interrupted run: the rebuilt file is in place.
    if (!fs.fileExists(source)) continue;
    if (px::Status s = fs.rename(source, table.pathOf(to)); !s.ok()) return s;
  }
  return px::Status::success();
}

px::Status removeReplacedFiles(const TableFiles& table, const Journal& journal) {
  for (const std::string& name : journal.removals)
    if (px::Status s = table.fileSystem->remove(table.pathOf(name), true); !s.ok()) return s;
  return px::Status::success();
}

px::Status finishSwap(const TableFiles& table, const std::string& folder, Journal journal) {
  px::FileSystem& fs = *table.fileSystem;
  const auto refused = [&](const px::Status& s) { return undoRefusedSwap(table, folder, journal, s); };
  if (px::Status s = moveRebuiltFiles(table, folder, journal); !s.ok()) return refused(s);
  if (px::Status s = fs.syncDirectory(table.directoryPath()); !s.ok()) return refused(s);
  if (px::Status s = removeReplacedFiles(table, journal); !s.ok()) return refused(s);
  if (!journal.removals.empty())
    if (px::Status s = fs.syncDirectory(table.directoryPath()); !s.ok()) return refused(s);
  if (px::Status s = markJournalDone(fs, folder, journal); !s.ok()) return refused(s);
  return px::Status::success();
}

px::Status undoSwap(const TableFiles& table, const std::string& folder, Journal journal) {
  px::FileSystem& fs = *table.fileSystem;
  const auto stuck = [&](const px::Status& s) {
    std::string keep;
    for (const auto& [kept, original] : journal.kept) keep += " " + kept + " (" + original + ")";
    return px::Status::failure(
        px::Code::kInterruptedRebuild, folder,
        "the swap of the rebuilt table could be neither finished nor undone (" + s.message() +
            "). The table's files may be part rebuilt, part original. The original files are kept in this "
            "folder as" + keep + ": copy them back over the table's files in " + table.directoryPath() +
            ", then remove this folder");
  };
  if (journal.state != JournalState::kUndo) {
    journal.state = JournalState::kUndo;
    if (px::Status s = writeJournal(fs, folder, journal); !s.ok()) return stuck(s);
  }
  for (const auto& [from, to] : journal.moves) {
    if (fs.fileExists(folder + "/" + from)) continue;  // never moved: the original is in place
    const std::string* backup = backupOf(journal, to);
    px::Status s = backup != nullptr ? restoreFromBackup(table, folder, *backup, to)
                                     : fs.remove(table.pathOf(to), true);  // the original had no such file
    if (!s.ok()) return stuck(s);
  }
  for (const std::string& name : journal.removals) {
    if (fs.entryInfo(table.pathOf(name))) continue;
    const std::string* backup = backupOf(journal, name);
    if (backup == nullptr) return stuck(px::Status::failure(px::Code::kInterruptedRebuild, name, "has no backup"));
    if (px::Status s = restoreFromBackup(table, folder, *backup, name); !s.ok()) return stuck(s);
  }
  if (px::Status s = fs.syncDirectory(table.directoryPath()); !s.ok()) return stuck(s);
  if (px::Status s = removeAttempt(fs, folder); !s.ok()) return stuck(s);
  return px::Status::success();
}

px::Status removeAttempt(px::FileSystem& fs, const std::string& folder) {
  std::vector<std::string> names;
  if (px::Status s = fs.listDirectory(folder, names); !s.ok()) return s;
  for (const std::string& n : names)
    if (n != kJournalName)
      if (px::Status s = fs.remove(folder + "/" + n); !s.ok()) return s;
  if (px::Status s = fs.remove(folder + "/" + kJournalName); !s.ok()) return s;
  if (px::Status s = fs.removeDirectory(folder); !s.ok())
    return px::Status::failure(px::Code::kInterruptedRebuild, folder,
                               "the folder of an interrupted rebuild could not be removed");
  return px::Status::success();
}

// A rebuild folder without a journal is an attempt of ours stopped before its journal was written
// (empty, or only that journal's temporary file); anything else without one is not ours.
bool isAttemptBeforeJournal(const std::vector<std::string>& names) {
  return std::all_of(names.begin(), names.end(), [&](const std::string& n) { return n == kNextJournalName; });
}

// A rebuild of many tables marks its folder with an empty file under the journal's temporary name,
// makes that last, and writes the rebuilt files and then the "swap" journal into the mark before
// it puts the journal in place: a crash in between leaves the mark, empty or whole, beside them
// (as do folders of older runs, whose first journal under that name said "prepare"). The swap is
// decided only by a journal in place, so such an attempt was never decided, whatever the
// temporary one says.
bool isAttemptWithJournalNotInPlace(px::FileSystem& fs, const std::string& folder) {
  const std::string mark = folder + "/" + kNextJournalName;
  if (const std::optional<px::EntryInfo> e = fs.entryInfo(mark);
      e && !e->link && e->kind == px::EntryKind::kFile && e->size == 0)
    return true;
  Journal next;
  return readJournalNamed(fs, folder, kNextJournalName, next).ok() && next.state != JournalState::kMissing;
}

bool hasInterruptedRebuild(const TableFiles& table) {
  for (const std::string& folder : rebuildFolders(table)) {
    Journal j;
    if (!readJournal(*table.fileSystem, folder, j).ok()) return true;
    if (j.state == JournalState::kDone) continue;
    if (j.state != JournalState::kMissing) return true;
    std::vector<std::string> names;
    if (!table.fileSystem->listDirectory(folder, names).ok() || isAttemptBeforeJournal(names)) return true;
    if (isAttemptWithJournalNotInPlace(*table.fileSystem, folder)) return true;
  }
  return false;
}

px::Status finishOrUndoInterrupted(const TableFiles& table) {
  px::FileSystem& fs = *table.fileSystem;
  for (const std::string& folder : rebuildFolders(table)) {
    Journal j;
    if (px::Status s = readJournal(fs, folder, j); !s.ok()) return s;
    switch (j.state) {
      case JournalState::kDone:
        break;
      case JournalState::kSwap:
        if (px::Status s = finishSwap(table, folder, j); !s.ok()) return s;
        break;
      case JournalState::kUndo:
        if (px::Status s = undoSwap(table, folder, j); !s.ok()) return s;
        break;
      case JournalState::kPrepare:
      case JournalState::kMissing: {
        // The swap was never decided: the table's own files are as they were, so what the attempt
        // wrote (a copy of them, a half-built table) is of no use. An empty folder without a
        // journal is such an attempt stopped right after mkdir; anything else without a journal
        // is not ours and stays.
        std::vector<std::string> names;
        if (px::Status s = fs.listDirectory(folder, names); !s.ok()) return s;
        if (j.state == JournalState::kMissing && !isAttemptBeforeJournal(names)) {
          if (isAttemptWithJournalNotInPlace(fs, folder))
            if (px::Status s = removeAttempt(fs, folder); !s.ok()) return s;
          break;
        }
        if (j.state == JournalState::kMissing)
          for (const std::string& n : names)
            if (px::Status s = fs.remove(folder + "/" + n); !s.ok()) return s;
        if (j.state == JournalState::kPrepare) {
          if (px::Status s = removeAttempt(fs, folder); !s.ok()) return s;
        } else if (!fs.removeDirectory(folder).ok()) {
          return px::Status::failure(px::Code::kInterruptedRebuild, folder,
                                     "the folder of an interrupted rebuild could not be removed");
        }
        break;
      }
    }
  }
  return px::Status::success();
}

}  // namespace vell
