// What pxlib (an independent Paradox reader) reads from a table, for tests that want a second
// opinion on a table we read, wrote or rebuilt. pxlib runs in a child process (pxdump) with a time
// limit and never with the .MB attached: the packaged pxlib aborts on any .MB file.
//
// Known pxlib faults that a comparison must allow for (each has a test in oracle_test.cpp):
//   - blank Long, Date, Time and Autoincrement values come back as -2147483648, not as blank;
//   - a block chain that loops makes it hang while opening the table (timedOut);
//   - it rejects valid index files of two levels whose root is not the first block read;
//   - BCD digits above 9 come out as ':' ';' ... (it does not check the nibbles).
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "child_process.h"

namespace oracle {

// A table in the text form of canonical.h, from either reader.
struct TableDump {
  struct Field {
    int type = 0;
    int size = 0;  // decimals for BCD
    std::string name;  // quoted, as canonical.h spells it
  };
  std::map<std::string, long> header;  // "records", "fields", "recordsize", "filetype", ...
  std::vector<Field> fields;
  std::vector<std::vector<std::string>> rows;
  std::vector<long> unreadable;              // record numbers pxlib could not find
  std::optional<std::string> indexRejected;  // pxlib's reason for refusing the .PX
  bool complete = false;                     // the dump ran to its end

  long headerValue(const std::string& key) const {
    const auto it = header.find(key);
    return it == header.end() ? -1 : it->second;
  }
};

TableDump parseDump(std::string_view text);

struct PxlibOptions {
  std::optional<std::string> primaryIndex;  // a .PX to attach (pxlib checks it against the table)
  std::chrono::milliseconds limit{20000};
};

struct PxlibRead {
  ChildResult run;
  TableDump dump;
  bool ok() const { return run.exitedCleanly() && dump.complete; }
};

PxlibRead readWithPxlib(const std::string& tablePath, const PxlibOptions& options = {});

// Where pxlib is known to read a value wrongly, the comparison accepts its reading only when ours
// is the sound one, and counts the case, so that a test can state how many it expects:
struct PxlibFaultCounts {
  // A blank Long, Date, Time or Autoincrement (all-zero bytes) that pxlib reads as -2147483648.
  int blankLongReadAsNumber = 0;
  // A BCD nibble that is above 9 after pxlib's sign flip, which it spells ':' ';' ... '?': real
  // nibbles A..F (we read them mod 10), and an empty value stored as a byte 0 of decimals only
  // (06 00 ... 00), which pxlib takes for a negative number of F nibbles (we read it as blank).
  int bcdNibbleAboveNine = 0;
  // A Bytes value whose first byte is 0 but not all bytes are: pxlib calls it blank.
  int bytesWithLeadingZeroReadAsBlank = 0;
  int total() const { return blankLongReadAsNumber + bcdNibbleAboveNine + bytesWithLeadingZeroReadAsBlank; }
};

struct Comparison {
  std::string mismatch;  // the first difference that is no known pxlib fault; "" = they agree
  PxlibFaultCounts pxlibFaults;
  bool agree() const { return mismatch.empty(); }
};

// Field lists and rows, value by value with sameValue() (so pxlib's "blob:N:?" matches any blob
// of length N). Header counters are not compared: callers check the ones they care about.
Comparison compareDumps(const TableDump& ours, const TableDump& pxlib);

// Path of the pxdump and pxmake programs (built with these tests).
std::string pxdumpPath();
std::string pxmakePath();

}  // namespace oracle
