/*
 * Reads tables through pxlib by running pxdump in a child process, parses its tab-separated text
 * output into a TableDump, and compares that dump with ours. The comparison checks the field lists
 * first, then the rows value by value. A difference is accepted only when it matches one of
 * pxlib's known misreadings, and each accepted case is counted in the result.
 */
#include "pxlib_oracle.h"

#include <cstdlib>

#include "canonical.h"

namespace oracle {
namespace {

// Consecutive tabs give empty words, so "a\t\tb" splits into {"a", "", "b"}, and a line with no
// tab gives one word.
std::vector<std::string> splitTabs(std::string_view line) {
  std::vector<std::string> words;
  std::size_t start = 0;
  while (true) {
    const std::size_t tab = line.find('\t', start);
    // For the last word, tab is npos, and a substr length of npos takes the rest of the line.
    words.emplace_back(line.substr(start, tab == std::string_view::npos ? tab : tab - start));
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  return words;
}

// Text that is not a number reads as 0.
long toLong(const std::string& s) { return std::strtol(s.c_str(), nullptr, 10); }

}  // namespace

TableDump parseDump(std::string_view text) {
  TableDump dump;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    const std::vector<std::string> w = splitTabs(text.substr(start, nl - start));
    start = nl + 1;
    if (w.empty()) continue;
    if (w[0] == "table") {
      // Words after "table" are key/value pairs: "table\trecords\t3\tfields\t2" sets records=3 and
      // fields=2, and an unpaired trailing key is dropped.
      for (std::size_t i = 1; i + 1 < w.size(); i += 2) dump.header[w[i]] = toLong(w[i + 1]);
    } else if (w[0] == "field" && w.size() >= 5) {
      // w[1] is skipped; the type is in w[2], the size in w[3] and the name in w[4].
      dump.fields.push_back({static_cast<int>(toLong(w[2])), static_cast<int>(toLong(w[3])), w[4]});
    } else if (w[0] == "row" && w.size() >= 2) {
      // Values start at w[2], so a line with exactly two words adds an empty row.
      dump.rows.emplace_back(w.begin() + 2, w.end());
    } else if (w[0] == "unreadable" && w.size() >= 2) {
      dump.unreadable.push_back(toLong(w[1]));
    } else if (w[0] == "index-rejected") {
      // A bare "index-rejected" still sets the optional, holding an empty reason.
      dump.indexRejected = w.size() >= 2 ? w[1] : "";
    } else if (w[0] == "end") {
      // Only an "end" line sets this, so output cut short by a timeout or crash leaves the dump
      // incomplete and ok() false.
      dump.complete = true;
    }
  }
  return dump;
}

PxlibRead readWithPxlib(const std::string& tablePath, const PxlibOptions& options) {
  std::vector<std::string> argv = {pxdumpPath()};
  if (options.primaryIndex) {
    argv.push_back("--px");
    argv.push_back(*options.primaryIndex);
  }
  argv.push_back(tablePath);
  PxlibRead read;
  // The output is parsed even when the child failed; callers decide through ok().
  read.run = runChild(argv, options.limit);
  read.dump = parseDump(read.run.out);
  return read;
}

namespace {

bool isLongLike(int type) {
  return type == 0x02 || type == 0x04 || type == 0x14 || type == 0x16;  // D, I, T, +
}

bool hasBcdJunk(const std::string& v) {
  // True for text starting with '#' that contains any of ':' to '?', for example "#1:.5;".
  return v.rfind("#", 0) == 0 && v.find_first_of(":;<=>?") != std::string::npos;
}

// Classifies a difference as one of pxlib's known faults; false when it is none.
bool countKnownFault(int type, const std::string& ours, const std::string& pxlib,
                     PxlibFaultCounts& counts) {
  // Only pxlib's side may hold the number; if ours has the number and pxlib has blank, it is a
  // real mismatch.
  if (isLongLike(type) && ours == "null" && pxlib == "-2147483648") {
    ++counts.blankLongReadAsNumber;
    return true;
  }
  if (type == 0x17 && hasBcdJunk(pxlib) && (ours.rfind("#", 0) == 0 || ours == "null")) {
    ++counts.bcdNibbleAboveNine;
    return true;
  }
  if (type == 0x18 && pxlib == "null" && ours.rfind("x00", 0) == 0) {
    ++counts.bytesWithLeadingZeroReadAsBlank;
    return true;
  }
  return false;
}

}  // namespace

Comparison compareDumps(const TableDump& ours, const TableDump& pxlib) {
  Comparison c;
  if (ours.fields.size() != pxlib.fields.size()) {
    c.mismatch = "field count: ours " + std::to_string(ours.fields.size()) + ", pxlib " +
                 std::to_string(pxlib.fields.size());
    return c;
  }
  for (std::size_t i = 0; i < ours.fields.size(); ++i) {
    const auto& a = ours.fields[i];
    const auto& b = pxlib.fields[i];
    if (a.type != b.type || a.size != b.size || a.name != b.name) {
      c.mismatch = "field " + std::to_string(i) + ": ours " + std::to_string(a.type) + "/" +
                   std::to_string(a.size) + " " + a.name + ", pxlib " + std::to_string(b.type) +
                   "/" + std::to_string(b.size) + " " + b.name;
      return c;
    }
  }
  // Common rows are compared first, so a value mismatch is reported ahead of a difference in row
  // count.
  const std::size_t n = std::min(ours.rows.size(), pxlib.rows.size());
  for (std::size_t r = 0; r < n; ++r) {
    const auto& a = ours.rows[r];
    const auto& b = pxlib.rows[r];
    // A value missing from the shorter row becomes "(none)", which is then compared like any other
    // value.
    for (std::size_t f = 0; f < std::max(a.size(), b.size()); ++f) {
      const std::string va = f < a.size() ? a[f] : "(none)";
      const std::string vb = f < b.size() ? b[f] : "(none)";
      if (sameValue(va, vb)) continue;
      // Index files carry three shorts past their fields; those have no field entry.
      const int type = f < ours.fields.size() ? ours.fields[f].type : 0x03;
      // Extra columns get type 0x03, which matches no known fault, so any difference there is a
      // mismatch.
      if (countKnownFault(type, va, vb, c.pxlibFaults)) continue;
      c.mismatch = "row " + std::to_string(r) + " field " + std::to_string(f) + ": ours " + va +
                   ", pxlib " + vb;
      return c;
    }
  }
  if (ours.rows.size() != pxlib.rows.size())
    c.mismatch = "rows: ours " + std::to_string(ours.rows.size()) + ", pxlib " +
                 std::to_string(pxlib.rows.size());
  return c;
}

std::string pxdumpPath() { return MERVO_PXDUMP; }
std::string pxmakePath() { return MERVO_PXMAKE; }

}  // namespace oracle
