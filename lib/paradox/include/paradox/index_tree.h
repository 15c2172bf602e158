// Index trees: the primary index (.PX) over a keyed .DB, and the secondary-index tree (.Ynn/.YGn)
// over its .Xnn/.XGn. Both are the same structure: blocks of entries (key, child, count, 0), the
// leaf level pointing at data blocks, upper levels at tree blocks, root at indexRoot.
//
// readIndexTree() walks a tree of any height from its root, loop-guarded and bounded by the file;
// checkIndexTree() checks it against the data file it indexes (coverage, keys, counts, order,
// totals). buildIndexTree() writes a new tree file from the data's blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "paradox/findings.h"
#include "paradox/format.h"
#include "paradox/header.h"
#include "paradox/status.h"
#include "paradox/table_file.h"

namespace px {

// One entry of a tree block, decoded.
struct IndexEntry {
  std::span<const std::uint8_t> key;  // points into the tree file's bytes
  std::int32_t child = 0;   // data block (leaf level) or tree block: the word as 0..65535
  std::int32_t count = 0;   // rows under it, 0..65535 (upper levels: modulo 65536)
  std::int32_t third = 0;   // 0 in every sound file
  std::uint32_t treeBlock = 0;  // where the entry sits
  std::uint32_t slot = 0;
};

struct IndexTreeView {
  std::uint32_t levels = 0;              // levels actually walked (may differ from the header)
  std::vector<IndexEntry> leaves;        // leaf entries in key order (root-first walk)
  std::uint64_t totalEntries = 0;        // entries on all levels walked
  bool complete = false;                 // the walk saw no structural fault
};

// Walks `tree` from its root down `header().indexLevels` levels. Faults (child past the end, a
// block reached twice, an upper count that is not the sum below, a level that runs out) are
// added to `out`. Entries of unreadable subtrees are left out. Memory: bounded by the tree file.
IndexTreeView readIndexTree(const TableFile& tree, Findings& out);

// Checks the tree against the data file it indexes (a .PX against its .DB, a .Y against its .X):
//  - header: key fields (count, types, sizes) = the data's first keyFields fields; record size;
//  - every non-empty data block in the chain has exactly one leaf entry, in chain order, and no
//    leaf points at an empty block or a block outside the chain;
//  - each leaf key = the first key of its block; each leaf count = the block's rows;
//  - upper entries: key = first key of the child, count = sum of the child's counts;
//  - keys ascend; sum of leaf counts = the data's records; entries = tree 0x06; third word = 0.
// keyFields: the number of leading data fields that form the key (the .DB's 0x23, the .X's 0x23).
// Adds findings to `out`; does not write.
void checkIndexTree(const TableFile& tree, const TableFile& data, std::uint16_t keyFields,
                    Findings& out);

// One leaf: the first key of a data block, the block and its rows.
struct TreeLeaf {
  std::vector<std::uint8_t> key;
  std::uint16_t block = 0;
  std::uint16_t count = 0;
};

struct TreeSpec {
  std::vector<FieldDef> keyFields;    // types and sizes of the key (names are not stored)
  FileType fileType = FileType::kPrimaryIndex;  // or kSecondaryTree (.Y), kCompositeTree (.YG)
  std::uint8_t versionId = kVersion7;
  std::uint8_t blockSizeKb = 2;
  std::uint8_t sortOrder = 0;
  std::uint32_t encryptionKey = 0;    // kept at 0x25; 0 = plain blocks
  std::string tableName;              // stored in the name area ("ORDERS.PX")
  std::uint8_t indexStamp = 0;        // 0x2C
  std::uint16_t familyStamp = 0;      // 0x12
  // Header to start from (an original .PX/.Y): kept byte for byte except the counters and the
  // tree fields. Empty = a fresh header.
  std::vector<std::uint8_t> originalHeader;
};

// Writes the tree file: leaves packed into blocks, upper levels until one block remains, root in
// block 1 and the levels below it after it, all blocks chained 1..N. An empty leaf list gives a
// header-only file with levels 0 and root 1. Replaces `path`; fsyncs when sync.
Status buildIndexTree(FileSystem& fileSystem, const std::string& path, const TreeSpec& treeSpec,
                      std::span<const TreeLeaf> leaves, bool sync);

// The leaves for a data file as it is: one per non-empty chain block, in chain order.
std::vector<TreeLeaf> leavesOf(const TableFile& data, std::uint16_t keyFields);

}  // namespace px
