#include "swap_journal.h"

#include <algorithm>
#include <cstdio>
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
    case JournalState::kDone: return "done";
    case JournalState::kMissing: break;
  }
  return "missing";
}

}  // namespace

px::Status writeJournal(px::FileSystem& fileSystem, const std::string& folder, const Journal& journal) {
  std::string text = "vell-journal 1\n";
  text += std::string("state ") + stateWord(journal.state) + "\n";
  text += "table " + encodeName(journal.table) + "\n";
  if (!journal.backup.empty()) text += "backup " + encodeName(journal.backup) + "\n";
  for (const auto& [from, to] : journal.moves)
    text += "move " + encodeName(from) + " " + encodeName(to) + "\n";
  for (const std::string& r : journal.removals) text += "remove " + encodeName(r) + "\n";
  text += "end\n";
  const std::string path = folder + "/" + kJournalName;
  const std::string temp = path + ".new";
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  if (px::Status s = px::writeFile(fileSystem, temp, {bytes, text.size()}, px::CreateMode::kReplace, true); !s.ok())
    return s;
  if (px::Status s = fileSystem.rename(temp, path); !s.ok()) return s;
  return fileSystem.syncDirectory(folder);
}

px::Status readJournal(px::FileSystem& fileSystem, const std::string& folder, Journal& out) {
  out = Journal{};
  const std::string path = folder + "/" + kJournalName;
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

px::Status keepOriginal(px::FileSystem& fs, const std::string& from, const std::string& to, bool replacedBySwap) {
  if (replacedBySwap) {
    if (px::Status s = fs.syncFile(from); !s.ok()) return s;
    if (fs.link(from, to).ok()) return px::Status::success();
  }
  return px::copyFile(fs, from, to);
}

px::Status finishSwap(const TableFiles& table, const std::string& folder, Journal journal) {
  const auto failed = [&](const px::Status& s) {
    return px::Status::failure(px::Code::kInterruptedRebuild, s.where,
                               "the swap of the rebuilt table could not be finished: " + s.message());
  };
  px::FileSystem& fs = *table.fileSystem;
  for (const auto& [from, to] : journal.moves) {
    const std::string source = folder + "/" + from;
    // Already moved by an earlier, interrupted run: the rebuilt file is in place.
    if (!fs.fileExists(source)) continue;
    if (px::Status s = fs.rename(source, table.pathOf(to)); !s.ok()) return failed(s);
  }
  if (px::Status s = fs.syncDirectory(table.directory.empty() ? "/" : table.directory); !s.ok())
    return failed(s);
  for (const std::string& name : journal.removals)
    if (px::Status s = fs.remove(table.pathOf(name), true); !s.ok()) return failed(s);
  if (!journal.removals.empty())
    if (px::Status s = fs.syncDirectory(table.directory.empty() ? "/" : table.directory); !s.ok())
      return failed(s);
  journal.state = JournalState::kDone;
  if (px::Status s = writeJournal(fs, folder, journal); !s.ok()) return failed(s);
  return px::Status::success();
}

bool hasInterruptedRebuild(const TableFiles& table) {
  for (const std::string& folder : rebuildFolders(table)) {
    Journal j;
    if (!readJournal(*table.fileSystem, folder, j).ok() || j.state != JournalState::kDone) return true;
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
      case JournalState::kPrepare:
      case JournalState::kMissing: {
        // The swap was never decided: the table's own files are as they were, so what the attempt
        // wrote (a copy of them, a half-built table) is of no use. An empty folder without a
        // journal is such an attempt stopped right after mkdir; anything else without a journal
        // is not ours and stays.
        std::vector<std::string> names;
        if (px::Status s = fs.listDirectory(folder, names); !s.ok()) return s;
        // Stopped while its first journal was being written: only that journal's temporary file.
        const std::string firstJournal = std::string(kJournalName) + ".new";
        const bool onlyFirstJournal =
            std::all_of(names.begin(), names.end(), [&](const std::string& n) { return n == firstJournal; });
        if (j.state == JournalState::kMissing && !onlyFirstJournal) break;
        if (j.state == JournalState::kMissing)
          for (const std::string& n : names)
            if (px::Status s = fs.remove(folder + "/" + n); !s.ok()) return s;
        if (j.state == JournalState::kPrepare) {
          // The journal goes last, so an interruption here leaves a "prepare" folder again.
          for (const std::string& n : names) {
            if (n == kJournalName) continue;
            if (px::Status s = fs.remove(folder + "/" + n); !s.ok()) return s;
          }
          if (px::Status s = fs.remove(folder + "/" + kJournalName); !s.ok()) return s;
        }
        if (!fs.removeDirectory(folder).ok())
          return px::Status::failure(px::Code::kInterruptedRebuild, folder,
                                     "the folder of an interrupted rebuild could not be removed");
        break;
      }
    }
  }
  return px::Status::success();
}

}  // namespace vell
