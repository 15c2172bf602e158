// Putting kept records back in key order when they are nearly there already: a table whose
// blocks were swapped, or whose records came back from a lost block, holds a few long stretches
// of records that are each in order. Merging the stretches costs a few comparisons a record and
// the keys of a few blocks in memory, where sorting every record costs log2(records) of them.
#pragma once

#include <cstddef>
#include <functional>
#include <span>

#include "paradox/key_compare.h"
#include "paradox/table_file.h"
#include "salvage.h"

namespace vell {

using OrderedRecordFn = std::function<void(const RecordAt& at, std::span<const std::uint8_t> key)>;

// Calls `emit` for each of `kept` in the order of keys.collate(), records of equal keys in the
// order of `kept` (a stable sort's order). Returns false, having emitted nothing, when the records
// fall into more than maxStretches stretches in order: a sort is then the cheaper way.
bool mergeOrderedStretches(const px::TableFile& db, const px::KeyComparer& keys, const KeptRecords& kept,
                           std::size_t maxStretches, const OrderedRecordFn& emit);

}  // namespace vell
