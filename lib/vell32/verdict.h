// Verdict levels: what each kind of finding means for a rebuild.
//
//   0  nothing wrong (notes: things healthy tables have)
//   1  a rebuild repairs it and keeps every record: header counters and flags, block links, the
//      free list, the primary and secondary indexes, the memo file's own structure, field
//      descriptions the table's other files give whole (the verifier sets their level)
//   2  a rebuild repairs it but sets records aside or the evidence says some are gone: invalid
//      values, duplicate keys, records it cannot place, blobs it cannot read, slots no evidence
//      calls live or stale, records a wiped or cut block took with it
//   3  data is there, but a rebuild cannot repair it alone: field descriptions that neither the
//      header nor the table's other files give whole (structure_recovery.h), a version or feature
//      it cannot rewrite, a damaged validity file, a composite index it cannot describe
//   4  nothing recognisable is left
#pragma once

#include <string>

#include "paradox/findings.h"

namespace vell {

inline constexpr unsigned kLevelOk = 0, kLevelRepairable = 1, kLevelLossy = 2, kLevelNotAutomatic = 3,
                          kLevelNothingLeft = 4;

// The level a finding calls for, by its kind and the file it is in (the .DB, an index file, the
// memo file). dbName is the table's .DB file name.
unsigned levelOf(const px::Finding& f, const std::string& dbName);

}  // namespace vell
