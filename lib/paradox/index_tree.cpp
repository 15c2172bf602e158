/*
 * Reads, checks and writes the tree files (.Ynn/.YGn) that index a table's data blocks.
 * readIndexTree walks a tree from the header's root one level at a time. It checks each block, and
 * each parent entry against the child block it names, and collects the lowest-level entries in
 * order. checkIndexTree pairs those entries one to one with the data file's non-empty chain
 * blocks. leavesOf derives one leaf per non-empty data block, and buildIndexTree stacks levels
 * over such leaves until a single block holds a level, then writes the header and the blocks, root
 * first.
 */
#include "paradox/index_tree.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "crypt.h"
#include "paradox/file_io.h"
#include "paradox/key_compare.h"

namespace px {

namespace {

// A header level count above this is reported as damage, and the tree is not read at all.
constexpr std::uint32_t kMaxLevels = 32;

// Child and count words hold 16-bit patterns (with the sign trick): block numbers go up to 65535,
// and a count above 32767 - a subtree of more rows than that, which no public description covers -
// is kept modulo 65536. Read back the same way, both compare as the writer stored them.
std::int32_t word16(const std::uint8_t* p) {
  // Big-endian with the top bit of the first byte flipped: bytes 0x80 0x05 read as 5, and 0x00
  // 0x05 as 32773. The result is always in 0..65535.
  return static_cast<std::int32_t>((static_cast<std::uint32_t>(p[0] ^ 0x80u) << 8) | p[1]);
}
// Inverse of word16: putWord16(p, 5) writes 0x80 0x05, and only the low 16 bits of v are kept.
void putWord16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(((v >> 8) & 0xFF) ^ 0x80);
  p[1] = static_cast<std::uint8_t>(v & 0xFF);
}
// Counts agree when equal modulo 65536: a block summing to 70000 matches a parent count stored as
// 4464.
bool sameCount(std::int64_t a, std::int64_t b) { return ((a - b) & 0xFFFF) == 0; }

// A block still to be read at the next level down, with what its parent entry says about it.
struct Pending {
  std::uint32_t block;
  std::int64_t expectedCount;           // -1: not known (the root)
  // Points at the parent entry's key bytes in the parent block; the child's first key must equal
  // it byte for byte.
  const std::uint8_t* expectedKey;      // key of the parent entry, or nullptr
  // 0 for the root, which comes from the header rather than from a parent block.
  std::uint32_t parentBlock;
};

}  // namespace

// A breadth-first walk that reports each fault it meets. complete turns false whenever entries
// could not be read or a child disagrees with its parent, and totalEntries counts the entries of
// every level read.
IndexTreeView readIndexTree(const TableFile& tree, Findings& out) {
  IndexTreeView view;
  const Header& h = tree.header();
  const std::string name = tree.fileName();
  const RecordLayout& layout = tree.layout();
  const std::size_t keySize = layout.keySize();
  const std::size_t nk = h.fields.size();
  view.complete = true;
  // A tree of no levels must count no entries. Its view is then empty, and complete unless the
  // header counts some.
  if (h.indexLevels == 0) {
    if (h.numRecords != 0) {
      Finding& f =
          out.add(FindingKind::kIndexEntryCountMismatch, name, say(Phrase::kZeroEntriesNoLevels), number(h.numRecords));
      f.offset = 0x06;
      view.complete = false;
    }
    return view;
  }
  if (h.indexLevels > kMaxLevels) {
    Finding& f =
        out.add(FindingKind::kIndexTreeDamaged, name, say(Phrase::kAtMostLevels, kMaxLevels), number(h.indexLevels));
    f.offset = 0x20;
    view.complete = false;
    return view;
  }
  // Indexed by block number, so element 0 is unused. A block reached a second time is reported and
  // not read again, which also ends loops.
  std::vector<std::uint8_t> visited(tree.physicalBlocks() + 1, 0);
  // As many leaves as the header counts, as far as the file can hold them: no copying as they come.
  const std::uint64_t room =
      std::uint64_t{tree.physicalBlocks()} * (h.blockSize() / std::max<std::uint32_t>(layout.recordSize(), 1));
  // Reserves for the header's count, but never more than the file's blocks could hold, so a huge
  // counter cannot force a huge allocation.
  view.leaves.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(h.numRecords, room)));
  std::vector<Pending> level{{h.indexRoot, -1, nullptr, 0}};
  // Each pass reads one level. next gathers the children in the order their parent entries list
  // them, so the leaves come out in the parents' order.
  for (std::uint32_t depth = h.indexLevels; depth >= 1 && !level.empty(); --depth) {
    std::vector<Pending> next;
    for (const Pending& pb : level) {
      const std::uint32_t b = pb.block;
      // A bad child number is charged to the parent block; at the root it is charged to the
      // header's root-block field at 0x1E.
      if (b == 0 || b > tree.physicalBlocks()) {
        Finding& f = out.add(FindingKind::kIndexTreeDamaged, name,
                             say(Phrase::kTreeBlockWithin, 1, tree.physicalBlocks()), number(b));
        f.block = pb.parentBlock;
        if (pb.parentBlock == 0) f.offset = 0x1E;
        view.complete = false;
        continue;
      }
      if (visited[b]) {
        Finding& f =
            out.add(FindingKind::kIndexTreeDamaged, name, say(Phrase::kTreeBlockOnce), say(Phrase::kBlockAgain, b));
        f.block = pb.parentBlock;
        view.complete = false;
        continue;
      }
      visited[b] = 1;
      const BlockInfo& info = tree.block(b);
      // Without a valid lastOffset the block's row count is unknown, so none of its entries, and
      // none of its children, are read.
      if (!info.lastOffsetValid) {
        Finding& f = out.add(FindingKind::kLastOffsetInvalid, name, say(Phrase::kValidLastEntryOffset),
                             number(info.links.lastOffset));
        f.block = b;
        view.complete = false;
        continue;
      }
      std::int64_t sum = 0;
      for (std::uint32_t s = 0; s < info.readableRecords; ++s) {
        const RecordView r = tree.record(b, s);
        IndexEntry e;
        e.key = r.key();
        // The three words after the key fields are the child block, the count and a third word.
        e.child = word16(r.field(nk).data());
        e.count = word16(r.field(nk + 1).data());
        e.third = decodeShort(r.field(nk + 2).data()).value_or(0);
        e.treeBlock = b;
        e.slot = s;
        ++view.totalEntries;
        sum += e.count;
        // Only the first entry is compared, because a parent entry's key is the first key of the
        // block it names.
        if (s == 0 && pb.expectedKey && std::memcmp(pb.expectedKey, e.key.data(), keySize) != 0) {
          Finding& f = out.add(FindingKind::kIndexKeyMismatch, name, say(Phrase::kFirstKeyOfChild, b),
                               say(Phrase::kOtherKeyInParent));
          f.block = pb.parentBlock;
          view.complete = false;
        }
        // A non-zero third word is reported but leaves the view complete.
        if (e.third != 0) {
          Finding& f = out.add(FindingKind::kIndexTreeDamaged, name, say(Phrase::kZeroThirdWord), number(e.third));
          f.block = b;
          f.record = s;
        }
        // Above the lowest level each entry names a child block and the rows under it; at the
        // lowest level the entry itself is kept as a leaf.
        if (depth > 1)
          next.push_back(Pending{static_cast<std::uint32_t>(e.child), e.count, r.key().data(), b});
        else
          view.leaves.push_back(e);
      }
      // The root has no parent count to match, so this check is skipped for it.
      if (pb.expectedCount >= 0 && !sameCount(sum, pb.expectedCount)) {
        Finding& f = out.add(FindingKind::kIndexCountMismatch, name, say(Phrase::kParentEntryCount, pb.expectedCount),
                             say(Phrase::kSumInBlock, sum, b));
        f.block = pb.parentBlock;
        view.complete = false;
      }
    }
    ++view.levels;
    level = std::move(next);
    if (depth == 1) break;
  }
  // This compares the entries of every level, not just the leaves, and a mismatch here does not
  // clear complete.
  if (view.totalEntries != h.numRecords) {
    Finding& f =
        out.add(FindingKind::kIndexEntryCountMismatch, name,
                say(Phrase::kEntriesOnAllLevels, static_cast<std::int64_t>(view.totalEntries)), number(h.numRecords));
    f.offset = 0x06;
  }
  return view;
}

// Checks that the tree's key fields match the data's first keyFields fields, that its leaves name
// the data's non-empty chain blocks in order with their row counts and first keys, that the leaf
// keys rise, and that the leaf counts add up to the table's record count.
void checkIndexTree(const TableFile& tree, const TableFile& data, std::uint16_t keyFields, Findings& out) {
  const std::string name = tree.fileName();
  const Header& th = tree.header();
  const Header& dh = data.header();
  // ---- the key the tree is over ----
  bool sameKey = th.fields.size() == keyFields && keyFields <= dh.fields.size();
  for (std::size_t i = 0; sameKey && i < keyFields; ++i)
    sameKey = th.fields[i].type == dh.fields[i].type && th.fields[i].sizeByte == dh.fields[i].sizeByte;
  if (!sameKey) {
    out.add(FindingKind::kIndexMismatchesTable, name,
            say(Phrase::kKeyFieldsOfTable, static_cast<std::int64_t>(keyFields)),
            say(Phrase::kOtherFields, static_cast<std::int64_t>(th.fields.size())));
    return;  // nothing below can be compared
  }
  const IndexTreeView view = readIndexTree(tree, out);
  const std::uint32_t keySize = tree.layout().keySize();

  // ---- leaves against the data's non-empty blocks, in chain order ----
  std::vector<std::uint32_t> blocks;
  // Empty chain blocks get no leaf, so they are dropped before pairing.
  for (std::uint32_t n : data.chain())
    if (data.block(n).readableRecords > 0) blocks.push_back(n);
  std::size_t coverageFaults = 0;
  // Leaves and blocks are paired by position; any left over on either side are reported below only
  // as a count.
  const std::size_t pairs = std::min(blocks.size(), view.leaves.size());
  for (std::size_t i = 0; i < pairs; ++i) {
    const IndexEntry& e = view.leaves[i];
    const std::uint32_t b = blocks[i];
    // A leaf naming another block is counted, but only the first such leaf gets its own finding.
    // Its count and key are not checked.
    if (static_cast<std::uint32_t>(e.child) != b) {
      if (coverageFaults++ == 0) {
        Finding& f = out.add(FindingKind::kIndexCoverage, name, say(Phrase::kDataBlockInChainOrder, b),
                             say(Phrase::kBlock, e.child));
        f.block = e.treeBlock;
        f.record = e.slot;
      }
      continue;
    }
    const std::uint32_t rows = data.block(b).readableRecords;
    if (static_cast<std::uint32_t>(e.count) != rows) {
      Finding& f =
          out.add(FindingKind::kIndexCountMismatch, name, say(Phrase::kRowsInDataBlock, rows, b), number(e.count));
      f.block = e.treeBlock;
      f.record = e.slot;
    }
    const std::span<const std::uint8_t> first = data.firstKey(b);
    // A data block whose first key is shorter than the tree's key counts as a mismatch.
    if (first.size() < keySize || std::memcmp(e.key.data(), first.data(), keySize) != 0) {
      Finding& f =
          out.add(FindingKind::kIndexKeyMismatch, name, say(Phrase::kFirstKeyOfDataBlock, b), say(Phrase::kOtherKey));
      f.block = e.treeBlock;
      f.record = e.slot;
    }
  }
  // After the walk found damage, a difference in length follows from it and is not reported again.
  if (blocks.size() != view.leaves.size() && view.complete) {
    out.add(FindingKind::kIndexCoverage, name,
            say(Phrase::kLeafEntriesForBlocks, static_cast<std::int64_t>(blocks.size())),
            number(static_cast<std::int64_t>(view.leaves.size())));
  }
  // One summary of how many leaves pointed elsewhere, in addition to the first one's own finding.
  if (coverageFaults > 1) {
    out.add(FindingKind::kIndexCoverage, name, {},
            say(Phrase::kLeafEntriesElsewhere, static_cast<std::int64_t>(coverageFaults)));
  }

  // ---- order and totals ----
  std::vector<FieldDef> keyDefs(th.fields.begin(), th.fields.end());
  // Keys are laid out by the tree's own fields but ordered by the data table's sort order.
  const RecordLayout keyLayout(keyDefs, keyFields);
  const KeyComparer cmp(keyLayout, keyFields, dh.sortOrder, dh.sortOrderName);
  for (std::size_t i = 1; i < view.leaves.size(); ++i) {
    const KeyOrderResult r = cmp.compare(view.leaves[i - 1].key.data(), view.leaves[i].key.data());
    // Equal neighbours are flagged too, so the leaf keys must strictly rise.
    if (r == KeyOrderResult::kGreater || r == KeyOrderResult::kEqual) {
      Finding& f = out.add(FindingKind::kIndexOrder, name, say(Phrase::kKeysAscending), say(Phrase::kKeyNotAbove));
      f.block = view.leaves[i].treeBlock;
      f.record = view.leaves[i].slot;
    }
  }
  std::int64_t sum = 0;
  for (const IndexEntry& e : view.leaves) sum += e.count;
  // Checked only after a complete walk, since missing leaves would make any sum wrong. This sum is
  // compared exactly, not modulo 65536.
  if (view.complete && sum != static_cast<std::int64_t>(dh.numRecords)) {
    out.add(FindingKind::kIndexEntryCountMismatch, name, say(Phrase::kTableRecordCount, dh.numRecords),
            say(Phrase::kSumOfLeafCounts, static_cast<std::int64_t>(sum)));
  }
}

// One leaf per non-empty chain block, in chain order: the first row's leading key bytes, the block
// number and its row count, both narrowed to 16 bits.
std::vector<TreeLeaf> leavesOf(const TableFile& data, std::uint16_t keyFields) {
  std::vector<TreeLeaf> leaves;
  std::uint32_t keySize = 0;
  // The key is the first keyFields fields of the data layout, capped at its field count.
  for (std::size_t i = 0; i < keyFields && i < data.layout().fieldCount(); ++i) keySize += data.layout().slots()[i].size;
  for (std::uint32_t n : data.chain()) {
    const BlockInfo& b = data.block(n);
    if (b.readableRecords == 0) continue;
    // A key over fewer fields than the file's is the start of its key; one over more, of its row.
    const auto bytes = keySize <= data.firstKey(n).size() ? data.firstKey(n) : data.record(n, 0).bytes();
    leaves.push_back(TreeLeaf{std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + keySize),
                              static_cast<std::uint16_t>(n), static_cast<std::uint16_t>(b.readableRecords)});
  }
  return leaves;
}

Status buildIndexTree(FileSystem& fileSystem, const std::string& path, const TreeSpec& requested,
                      std::span<const TreeLeaf> leaves, bool sync) {
  TreeSpec treeSpec = requested;
  std::vector<std::uint8_t> raw;
  std::optional<Header> original;
  // The original header is reused only when it parses, is an index tree, has the same key field
  // types and sizes, and all of its headerSize bytes are present; otherwise a fresh header is
  // built.
  if (!treeSpec.originalHeader.empty()) {
    original = parseTemplateHeader(treeSpec.originalHeader, FileKind::kAny, baseName(path));
    bool sameKey = original && original->fields.size() == treeSpec.keyFields.size();
    for (std::size_t i = 0; sameKey && i < treeSpec.keyFields.size(); ++i)
      sameKey = original->fields[i].type == treeSpec.keyFields[i].type && original->fields[i].sizeByte == treeSpec.keyFields[i].sizeByte;
    if (sameKey && original->isIndexTree() && original->headerSize <= treeSpec.originalHeader.size()) {
      raw.assign(treeSpec.originalHeader.begin(), treeSpec.originalHeader.begin() + original->headerSize);
      // A kept header's block size wins over the requested one, because its bytes stay as they
      // are.
      treeSpec.blockSizeKb = original->blockSizeKb;
    } else {
      original.reset();
    }
  }
  std::uint32_t keySize = 0;
  for (const FieldDef& f : treeSpec.keyFields) keySize += f.size();
  // Each entry holds the key followed by three 2-byte words: child, count and zero.
  const std::uint32_t entrySize = keySize + 6;
  const std::uint32_t bs = std::uint32_t{treeSpec.blockSizeKb} * 1024u;
  // Example: 2 KB blocks and a 10-byte key give an entrySize of 16, so cap is (2048-6)/16 = 127
  // entries per block.
  const std::uint32_t cap = entrySize ? (bs - 6) / entrySize : 0;
  // With fewer than two entries per block, the levels above would never shrink to one block.
  if (cap < 2 && leaves.size() > 1)
    return Status::failure(Code::kStructureInvalid, baseName(path), "index blocks hold fewer than two entries");

  // Levels bottom-up; each entry: key, child, count. Upper children are filled in once the block
  // numbers are known (root first, then each level below in key order).
  struct Entry {
    const std::uint8_t* key;
    std::uint32_t child;   // data block (leaves) or index into the level below's blocks
    std::uint32_t count;
  };
  std::vector<std::vector<Entry>> levels;
  std::vector<std::vector<std::pair<std::size_t, std::size_t>>> blocksOf;  // [level] -> (first, end) entry ranges
  levels.emplace_back();
  for (const TreeLeaf& l : leaves) levels.back().push_back(Entry{l.key.data(), l.block, l.count});
  // Each pass splits the current level into blocks of cap entries, then builds the level above
  // from one entry per block, until a level fits one block. With no leaves nothing is built.
  while (!levels.back().empty()) {
    const auto& cur = levels.back();
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    std::size_t start = 0;
    for (std::size_t i = 0; i < cur.size(); ++i) {
      // Example: cap 3 and 7 entries give the ranges (0,3), (3,6) and (6,7).
      if (i - start == cap) {
        ranges.emplace_back(start, i);
        start = i;
      }
    }
    ranges.emplace_back(start, cur.size());
    blocksOf.push_back(ranges);
    if (ranges.size() == 1) break;
    std::vector<Entry> up;
    for (std::size_t r = 0; r < ranges.size(); ++r) {
      std::uint32_t total = 0;
      for (std::size_t i = ranges[r].first; i < ranges[r].second; ++i) total += cur[i].count;
      // The upper entry takes its block's first key and the total of its counts. Until block
      // numbers are assigned, child holds the block's index within its level.
      up.push_back(Entry{cur[ranges[r].first].key, static_cast<std::uint32_t>(r), total});
    }
    levels.push_back(std::move(up));
  }
  const bool empty = leaves.empty();
  const std::size_t nLevels = empty ? 0 : levels.size();
  // Block numbers: root (top level) first.
  std::vector<std::uint32_t> firstBlockOfLevel(nLevels, 0);
  std::uint32_t nextBlock = 1;
  // Numbering starts at the root: in the 7-entry example the one-block top level is block 1, and
  // the three lower blocks are 2, 3 and 4.
  for (std::size_t L = nLevels; L-- > 0;) {
    firstBlockOfLevel[L] = nextBlock;
    nextBlock += static_cast<std::uint32_t>(blocksOf[L].size());
  }
  const std::uint32_t totalBlocks = nextBlock - 1;
  // Block numbers must fit the 16-bit child words.
  if (totalBlocks > 0xFFFF)
    return Status::failure(Code::kStructureInvalid, baseName(path), "index would need more than 65535 blocks");
  std::uint64_t totalEntries = 0;
  for (std::size_t L = 0; L < nLevels; ++L) totalEntries += levels[L].size();

  Header h;
  if (original) {
    h = *original;
  } else {
    h.fileType = treeSpec.fileType;
    h.blockSizeKb = treeSpec.blockSizeKb;
    h.versionId = treeSpec.versionId;
    h.recordSize = static_cast<std::uint16_t>(entrySize);
    h.numFields = static_cast<std::uint16_t>(treeSpec.keyFields.size());
    h.fields = treeSpec.keyFields;
    // Fresh tree headers carry no field names and no key fields.
    for (FieldDef& f : h.fields) f.name.clear();
    h.keyFields = 0;
    h.encryption1 = treeSpec.encryptionKey;
    h.sortOrder = treeSpec.sortOrder;
    h.tableName = treeSpec.tableName;
    h.indexStamp = treeSpec.indexStamp;
    h.unknown12 = treeSpec.familyStamp;
    h.headerSize = static_cast<std::uint16_t>(chooseHeaderSize(h));
  }
  // The counters are set on either header. numRecords counts the entries of every level, as
  // readIndexTree checks.
  h.numRecords = static_cast<std::uint32_t>(totalEntries);
  h.usedBlocks = h.fileBlocks = h.maxBlocks = static_cast<std::uint16_t>(totalBlocks);
  h.firstBlock = totalBlocks ? 1 : 0;
  h.lastBlock = static_cast<std::uint16_t>(totalBlocks);
  h.indexRoot = 1;
  h.indexLevels = static_cast<std::uint8_t>(nLevels);
  h.firstFreeBlock = 0;
  if (original) {
    // With a kept header only the counter fields are written into its bytes; every other byte
    // stays as it was.
    storeCounters(h, raw);
  } else {
    raw = serializeHeader(h);
    if (raw.empty()) return Status::failure(Code::kInternal, baseName(path), "index header does not fit");
  }
  // The blocks use the kept header's key when there is one, so a reused header and its blocks
  // agree.
  const std::uint32_t key = original ? original->encryption1 : treeSpec.encryptionKey;

  OutputFile file;
  Status s = OutputFile::create(fileSystem, path, CreateMode::kReplace, file);
  if (!s.ok()) return s;
  s = file.append(raw);
  std::vector<std::uint8_t> block(bs);
  std::uint32_t number = 1;
  // Blocks are written in the order they were numbered, so block n follows the header as the nth
  // block.
  for (std::size_t L = nLevels; s.ok() && L-- > 0;) {
    for (std::size_t r = 0; s.ok() && r < blocksOf[L].size(); ++r, ++number) {
      std::fill(block.begin(), block.end(), 0);
      const auto [first, end] = blocksOf[L][r];
      const auto count = static_cast<std::uint32_t>(end - first);
      // The blocks form one chain in file order: next is number+1 except at the last block, and
      // prev is number-1, which is 0 for the first.
      putLe16(block.data(), static_cast<std::uint16_t>(number < totalBlocks ? number + 1 : 0));
      putLe16(block.data() + 2, static_cast<std::uint16_t>(number - 1));
      // lastOffset is the offset of the last entry: 3 entries of 16 bytes give 32.
      putLe16(block.data() + 4, static_cast<std::uint16_t>(static_cast<std::int16_t>((static_cast<int>(count) - 1) * static_cast<int>(entrySize))));
      std::uint8_t* p = block.data() + 6;
      for (std::size_t i = first; i < end; ++i, p += entrySize) {
        const Entry& e = levels[L][i];
        std::memcpy(p, e.key, keySize);
        // Upper children become real block numbers: the first block of the level below plus the
        // range index.
        const std::uint32_t child = L == 0 ? e.child : firstBlockOfLevel[L - 1] + e.child;
        putWord16(p + keySize, child);
        putWord16(p + keySize + 2, e.count);
        encodeShort(p + keySize + 4, 0);
      }
      // The whole block, header words included, is encrypted with its block number after it is
      // filled.
      if (key != 0) encryptBlock(block, key, number);
      s = file.append(block);
    }
  }
  if (s.ok() && sync) s = file.sync();
  if (s.ok()) s = file.close();
  return s;
}

}  // namespace px
