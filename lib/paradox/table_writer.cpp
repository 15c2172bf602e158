/*
 * Checks a table structure and writes a Paradox table from it: records are packed into chained
 * fixed-size blocks, blob payloads go to a memo file, and a keyed table can also get a primary
 * index and secondary index data and tree files. create() validates the structure, plans every
 * file name and works out each secondary index's row layout. The first add() opens the files. Each
 * record then passes through accept(), which, by key order mode, places it at once, checks that
 * its key is above the last one, or spills it to a temporary file. finish() must be called last:
 * it places the spilled records in key order, writes the final block, writes the header over the
 * placeholder at offset 0, and builds the index trees from the first key of each block. A failure
 * other than a key violation closes the writer, and abandon() removes every planned file.
 */
#include "paradox/table_writer.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <numeric>

#include "crypt.h"
#include "paradox/file_io.h"
#include "paradox/index_tree.h"
#include "paradox/key_compare.h"
#include "paradox/memo_file.h"

namespace px {

// ---- structure ----

TableStructure TableStructure::fromHeader(const Header& h) {
  TableStructure s;
  s.fields = h.fields;
  // Only a keyed table's header keeps its key-field count; an unkeyed header's count is dropped so
  // the structure reads as unkeyed.
  s.keyFields = h.fileType == FileType::kKeyedTable ? h.keyFields : 0;
  s.versionId = h.versionId;
  s.blockSizeKb = h.blockSizeKb;
  s.codePage = h.codePage;
  s.sortOrder = h.sortOrder;
  s.sortOrderName = h.sortOrderName;
  s.tableName = h.tableName;
  return s;
}

// Fields are laid out one after another, so the record size is the plain sum of their sizes;
// validate() rejects a field of size 0.
std::uint32_t TableStructure::recordSize() const {
  std::uint32_t sum = 0;
  for (const FieldDef& f : fields) sum += f.size();
  return sum;
}

// Checks run in order and the first failure is returned with an empty location; create() fills in
// the file name.
Status TableStructure::validate() const {
  auto bad = [](std::string what) { return Status::failure(Code::kStructureInvalid, "", std::move(what)); };
  if (fields.empty()) return bad("a table needs at least one field");
  if (fields.size() > 255) return bad("more than 255 fields");
  if (!isKnownVersion(versionId)) return bad("version " + std::to_string(versionId) + " is not 3 .. 12");
  if (blockSizeKb < 1 || blockSizeKb > 32) return bad("block size " + std::to_string(blockSizeKb) + " KB is not 1 .. 32");
  // Zero passes here: elsewhere an index block size of 0 means the data block size is used.
  if (indexBlockSizeKb > 32) return bad("index block size " + std::to_string(indexBlockSizeKb) + " KB is not 1 .. 32");
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].size() == 0)
      return bad("field " + std::to_string(i + 1) + " (" + std::string(typeName(fields[i].type)) + ") has an invalid size " +
                 std::to_string(fields[i].sizeByte));
    if (fields[i].name.find('\0') != std::string::npos) return bad("field " + std::to_string(i + 1) + " name holds a NUL");
  }
  // Key fields are the leading fields of the record, so the first keyFields entries are the ones
  // checked.
  if (keyFields > fields.size()) return bad("more key fields than fields");
  for (std::size_t i = 0; i < keyFields; ++i)
    if (!isKeyableType(fields[i].type)) return bad("key field " + std::to_string(i + 1) + " is a blob field");
  const std::uint32_t rs = recordSize();
  // A record plus the 6-byte block header must fit one block: a 1 KB block holds a record of at
  // most 1018 bytes.
  if (rs + kBlockHeaderSize > std::uint32_t{blockSizeKb} * 1024u)
    return bad("a record of " + std::to_string(rs) + " bytes does not fit a block of " + std::to_string(blockSizeKb) + " KB");
  // Keeps the record size within a signed 16-bit value, the range of a block's lastOffset.
  if (rs > 0x7FFF) return bad("record larger than 32767 bytes");
  for (const IndexSpec& ix : secondaryIndexes) {
    if (ix.fields.empty()) return bad("a secondary index without fields");
    for (std::uint16_t f : ix.fields) {
      // Index field numbers are 0-based here; the message shows them 1-based.
      if (f >= fields.size()) return bad("a secondary index names field " + std::to_string(f + 1) + " of " + std::to_string(fields.size()));
      if (!isKeyableType(fields[f].type)) return bad("a secondary index over a blob field");
    }
  }
  return Status::success();
}

// ---- block packing ----

namespace {

// Packs fixed-size records into chained blocks and streams them to a file whose header is written
// last. One block is held back so that its next link can be set when the next one starts.
class BlockPacker {
 public:
  // Capacity is the rows per block: a 2048-byte block with 100-byte records holds (2048 - 6) / 100
  // = 20. A zero-filled placeholder of headerSize bytes is written first so that block 1 starts
  // right after the header; writeHeader() overwrites it at offset 0 once the counts are known.
  Status open(FileSystem& fileSystem, const std::string& path, std::uint32_t headerSize, std::uint32_t blockSize,
              std::uint32_t recordSize, std::uint32_t keySize, std::uint32_t key) {
    path_ = path;
    blockSize_ = blockSize;
    recordSize_ = recordSize;
    keySize_ = keySize;
    key_ = key;
    capacity_ = (blockSize - static_cast<std::uint32_t>(kBlockHeaderSize)) / recordSize;
    block_.assign(blockSize, 0);
    Status s = OutputFile::create(fileSystem, path, CreateMode::kReplace, file_);
    if (!s.ok()) return s;
    std::vector<std::uint8_t> placeholder(headerSize, 0);
    return file_.append(placeholder);
  }

  // Copies one record into the current block; reports where it went.
  Status add(const std::uint8_t* record, std::uint32_t& blockNo, std::uint32_t& slot) {
    // A new block begins before the first record (blocks_ is still 0) and whenever the current one
    // is full.
    if (inBlock_ == capacity_ || blocks_ == 0) {
      // The limit is tested before emitting, so block 65535 can still be filled up but no block
      // 65536 is ever started.
      if (blocks_ == 0xFFFF && inBlock_ == capacity_)
        return Status::failure(Code::kStructureInvalid, baseName(path_), "table would need more than 65535 blocks");
      // Writes out the previous, now full block; its next link is blocks_ + 1, the number the new
      // block is about to take. With no block yet, emit() does nothing.
      Status s = emit(/*last=*/false);
      if (!s.ok()) return s;
      ++blocks_;
      inBlock_ = 0;
      std::fill(block_.begin(), block_.end(), 0);
      // One tree leaf per block, keyed by the leading keySize bytes of the block's first row; its
      // count follows the rows as they arrive.
      leaves_.push_back(TreeLeaf{std::vector<std::uint8_t>(record, record + keySize_),
                                 static_cast<std::uint16_t>(blocks_), 0});
    }
    std::memcpy(block_.data() + kBlockHeaderSize + std::size_t{inBlock_} * recordSize_, record, recordSize_);
    blockNo = blocks_;
    slot = inBlock_;
    ++inBlock_;
    ++records_;
    leaves_.back().count = static_cast<std::uint16_t>(inBlock_);
    return Status::success();
  }

  Status finishBlocks() { return emit(/*last=*/true); }
  Status writeHeader(std::span<const std::uint8_t> header) { return file_.writeAt(0, header); }
  Status syncAndClose(bool sync) {
    if (sync) {
      Status s = file_.sync();
      if (!s.ok()) return s;
    }
    return file_.close();
  }

  std::uint32_t blocks() const { return blocks_; }
  std::uint64_t records() const { return records_; }
  const std::vector<TreeLeaf>& leaves() const { return leaves_; }

 private:
  // Writes the current block (if any). Its next link is the block after it, unless it is the last.
  Status emit(bool last) {
    // Does nothing before the first block or when this block is already written, so a repeated
    // finishBlocks() writes nothing twice.
    if (blocks_ == 0 || emitted_ == blocks_) return Status::success();
    // The last block's next link is 0; prev is blocks_ - 1, which is 0 for block 1.
    putLe16(block_.data(), static_cast<std::uint16_t>(last ? 0 : blocks_ + 1));
    putLe16(block_.data() + 2, static_cast<std::uint16_t>(blocks_ - 1));
    // A block always holds at least one row here: 3 rows of 100 bytes give lastOffset (3 - 1) *
    // 100 = 200.
    const int lastOffset = (static_cast<int>(inBlock_) - 1) * static_cast<int>(recordSize_);
    putLe16(block_.data() + 4, static_cast<std::uint16_t>(static_cast<std::int16_t>(lastOffset)));
    Status s;
    if (key_ != 0) {
      // Encrypted in a copy, so block_ keeps the plain bytes; the block number is passed to
      // encryptBlock.
      scratch_ = block_;
      encryptBlock(scratch_, key_, blocks_);
      s = file_.append(scratch_);
    } else {
      s = file_.append(block_);
    }
    // emitted_ moves only on success, so a failed write is not counted as written.
    if (s.ok()) emitted_ = blocks_;
    return s;
  }

  std::string path_;
  OutputFile file_;
  std::uint32_t blockSize_ = 0, recordSize_ = 0, keySize_ = 0, key_ = 0, capacity_ = 0;
  std::vector<std::uint8_t> block_, scratch_;
  std::uint32_t blocks_ = 0, emitted_ = 0, inBlock_ = 0;
  std::uint64_t records_ = 0;
  std::vector<TreeLeaf> leaves_;
};

// Replaces the extension after the last dot of the final '/'-separated part and follows the old
// extension's case by its last letter: "T.db" gives "T.px", "T.DB" gives "T.PX", and "T" gives
// "T.PX".
std::string withExtension(const std::string& dbPath, const std::string& upperExt) {
  std::string stem = dbPath;
  std::string ext;
  const auto slash = stem.rfind('/');
  const auto dot = stem.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    ext = stem.substr(dot + 1);
    stem.resize(dot);
  }
  const bool lower = !ext.empty() && ext.back() >= 'a' && ext.back() <= 'z';
  std::string e = upperExt;
  if (lower)
    for (char& c : e)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return stem + "." + e;
}

// Compares type and size byte only; field names may differ.
bool sameFields(const std::vector<FieldDef>& a, const std::vector<FieldDef>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].type != b[i].type || a[i].sizeByte != b[i].sizeByte) return false;
  return true;
}

// The rows of one secondary index, built as each record is placed and sorted and written by
// writeSecondary(); maintained is set for a keyed table.
struct SecondaryState {
  IndexSpec indexSpec;
  std::string xPath, yPath;
  bool maintained = false;
  std::vector<FieldDef> xFields;
  std::uint16_t xKeyFields = 0;
  std::uint32_t rowSize = 0, keySize = 0;
  std::vector<std::uint8_t> rows;  // rowSize each, collected as records are placed
};

}  // namespace

struct TableWriter::Impl {
  std::string dbPath, pxPath, mbPath;
  TableStructure structure;
  WriterOptions options;
  std::vector<std::string> files;
  RecordLayout layout;
  std::unique_ptr<KeyComparer> keys;  // the table's key order (see key_compare.h)
  std::uint32_t keySize = 0;
  bool keyed = false;
  bool hasBlobs = false;
  // started: files opened; failed: a fatal error or abandon(); finished: finish() was called.
  // Either of the last two rejects further records.
  bool started = false, failed = false, finished = false;
  std::uint64_t added = 0;

  // Set only when the caller passes original header bytes; writeDbHeader() then patches a copy of
  // them instead of building a header.
  std::optional<Header> dbTemplate;
  std::vector<std::uint8_t> dbTemplateBytes;
  std::uint32_t headerSize = 0;

  BlockPacker db;
  MemoWriter mb;
  std::vector<SecondaryState> secondary;
  // Highest auto-increment value seen in placed records; the header's counter is set from it.
  std::int64_t maxAutoInc = 0;
  std::vector<std::uint16_t> autoIncFields, blobFields;  // from the layout, once

  // kSortedInput: the last key placed. kSort: keys and the spill file of records.
  std::vector<std::uint8_t> lastKey;
  // Key mode kSort keeps keySize bytes per record in sortKeys, in arrival order, and the whole
  // record at the same index in the spill file.
  bool haveLastKey = false;
  std::string spillPath;
  OutputFile spill;
  std::vector<std::uint8_t> sortKeys;
  std::vector<std::uint8_t> recordCopy;
  std::unique_ptr<RecordBuilder> rawBuilder;  // addRaw of a record with blob fields

  Status fail(Status s) {
    failed = true;
    return s;
  }

  Status start();
  // Whether records can be added, starting the files with the first one.
  Status ready() {
    // The same error for a failed and a finished writer: once either flag is set, no record is
    // taken.
    if (failed || finished) return Status::failure(Code::kInvalidArgument, baseName(dbPath), "writer is closed");
    if (started) return Status::success();
    Status s = start();
    // A failed start marks the writer failed; started is already set, so start() is not tried
    // again.
    return s.ok() ? s : fail(s);
  }
  Status place(const std::uint8_t* record);
  Status accept(const std::uint8_t* record);
  // accept(), counting the record; a failure other than a key violation ends the writer.
  Status acceptCounted(const std::uint8_t* record) {
    Status s = accept(record);
    if (!s.ok()) {
      // A key violation leaves the writer open so the caller can skip that record and go on.
      if (s.code != Code::kKeyViolation) failed = true;
      return s;
    }
    ++added;
    return Status::success();
  }
  Status drainSort();
  Status writeDbHeader();
  Status writeSecondary(SecondaryState& x, std::uint8_t pxStamp);
};

TableWriter::TableWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TableWriter::~TableWriter() {
  // The spill file is still named only if drainSort() did not finish; it is closed and removed
  // here.
  if (impl_ && !impl_->spillPath.empty()) {
    impl_->spill.close();
    impl_->options.fileSystem->remove(impl_->spillPath);
  }
}

std::uint64_t TableWriter::recordsAdded() const { return impl_->added; }
const std::vector<std::string>& TableWriter::files() const { return impl_->files; }

Status TableWriter::create(const std::string& dbPath, const TableStructure& structure, const WriterOptions& options,
                           std::unique_ptr<TableWriter>& out) {
  // Cleared first, so on any failure the caller holds no writer.
  out.reset();
  Status v = structure.validate();
  if (!v.ok()) {
    // validate() leaves the location empty; the table's file name is filled in here.
    v.where = baseName(dbPath);
    return v;
  }
  // A fresh header needs a name for every field; an original header brings its own name area.
  if (options.dbHeader.empty())
    for (std::size_t i = 0; i < structure.fields.size(); ++i)
      if (structure.fields[i].name.empty())
        return Status::failure(Code::kStructureInvalid, baseName(dbPath), "field " + std::to_string(i + 1) + " has no name");
  // The name check above is skipped when original header bytes are given: that header's name area
  // is used instead.
  auto impl = std::make_unique<Impl>();
  impl->dbPath = dbPath;
  impl->structure = structure;
  impl->options = options;
  impl->layout = RecordLayout(structure.fields, structure.keyFields);
  impl->keySize = impl->layout.keySize();
  for (std::size_t i = 0; i < impl->layout.fieldCount(); ++i) {
    const FieldType t = impl->layout.slots()[i].type;
    if (t == FieldType::kAutoInc) impl->autoIncFields.push_back(static_cast<std::uint16_t>(i));
    if (isBlobType(t)) impl->blobFields.push_back(static_cast<std::uint16_t>(i));
  }
  // Keys are ordered as the table's sort order orders them, as far as that is known.
  const std::uint8_t sortOrder = options.dbHeader.size() > 0x29 ? options.dbHeader[0x29] : structure.sortOrder;
  // The sort order byte comes from offset 0x29 of the original header when it holds that byte,
  // otherwise from the structure.
  impl->keys = std::make_unique<KeyComparer>(impl->layout, structure.keyFields, sortOrder, structure.sortOrderName);
  impl->keyed = structure.keyFields > 0;
  impl->hasBlobs = anyBlobField(structure.fields);
  if (!options.dbHeader.empty()) {
    impl->dbTemplate = parseHeader(options.dbHeader, FileKind::kTable, baseName(dbPath), nullptr);
    // Original header bytes are rejected when they do not parse, describe other field types or
    // sizes, or claim a header longer than the bytes given.
    if (!impl->dbTemplate || !sameFields(impl->dbTemplate->fields, structure.fields) ||
        impl->dbTemplate->headerSize > options.dbHeader.size())
      return Status::failure(Code::kStructureInvalid, baseName(dbPath),
                             "the original header does not describe the same fields");
    // Only headerSize bytes are kept, which also sets where block 1 begins.
    impl->dbTemplateBytes.assign(options.dbHeader.begin(), options.dbHeader.begin() + impl->dbTemplate->headerSize);
    impl->headerSize = impl->dbTemplate->headerSize;
  } else {
    Header h;
    h.fileType = impl->keyed ? FileType::kKeyedTable : FileType::kUnkeyedTable;
    h.versionId = structure.versionId;
    h.fields = structure.fields;
    h.sortOrderName = structure.sortOrderName;
    impl->headerSize = chooseHeaderSize(h);
  }
  impl->files.push_back(dbPath);
  // A primary index file is planned only for a keyed table, and only when asked for.
  if (impl->keyed && options.writePrimaryIndex) {
    impl->pxPath = withExtension(dbPath, "PX");
    impl->files.push_back(impl->pxPath);
  }
  if (impl->hasBlobs) {
    impl->mbPath = withExtension(dbPath, "MB");
    impl->files.push_back(impl->mbPath);
  }
  if (options.writeSecondaryIndexes) {
    // Indexes that use a group name take successive group numbers 0, 1, 2 and so on for their
    // extensions; the others pass 0.
    unsigned group = 0;
    for (const IndexSpec& indexSpec : structure.secondaryIndexes) {
      SecondaryState x;
      x.indexSpec = indexSpec;
      const unsigned g = indexSpec.usesGroupName() ? group++ : 0;
      x.xPath = withExtension(dbPath, secondaryDataExtension(indexSpec, g));
      x.yPath = withExtension(dbPath, secondaryTreeExtension(indexSpec, g));
      x.maintained = impl->keyed;
      for (std::uint16_t f : indexSpec.fields) x.xFields.push_back(structure.fields[f]);
      // A maintained row is index fields, then the table's key fields, then a block number, and
      // its key is all but the block number. An index on a 4-byte field of a table keyed by 10 + 4
      // bytes gives rowSize 20 and keySize 18.
      if (x.maintained) {
        for (std::size_t k = 0; k < structure.keyFields; ++k) x.xFields.push_back(structure.fields[k]);
        x.xFields.push_back(FieldDef{FieldType::kShort, 2, "Blk Num"});
        x.xKeyFields = static_cast<std::uint16_t>(indexSpec.fields.size() + structure.keyFields);
      } else {
        // Unkeyed rows carry a record number, a block number and a slot; the key covers the index
        // fields, the record number and the block number, so rows with equal values stay in record
        // order.
        x.xFields.push_back(FieldDef{FieldType::kLong, 4, "Tup No"});
        x.xFields.push_back(FieldDef{FieldType::kShort, 2, "Blk Num"});
        x.xFields.push_back(FieldDef{FieldType::kShort, 2, "Tup Offset"});
        x.xKeyFields = static_cast<std::uint16_t>(indexSpec.fields.size() + 2);
      }
      for (const FieldDef& f : x.xFields) x.rowSize += f.size();
      for (std::size_t i = 0; i < x.xKeyFields; ++i) x.keySize += x.xFields[i].size();
      // The row is checked against the index block size, or the data block size when that is 0;
      // writeSecondary() uses the same choice.
      if (x.rowSize + kBlockHeaderSize > std::uint32_t{structure.indexBlockSizeKb ? structure.indexBlockSizeKb : structure.blockSizeKb} * 1024u)
        return Status::failure(Code::kStructureInvalid, baseName(dbPath), "a secondary index row does not fit a block");
      impl->files.push_back(x.xPath);
      impl->files.push_back(x.yPath);
      impl->secondary.push_back(std::move(x));
    }
  }
  out.reset(new TableWriter(std::move(impl)));
  return Status::success();
}

// Called by ready() on the first record, or by finish() for a table with no records, so an empty
// table still gets its files.
Status TableWriter::Impl::start() {
  started = true;
  const std::uint32_t key = options.encryptionKey;
  Status s = db.open(*options.fileSystem, dbPath, headerSize, std::uint32_t{structure.blockSizeKb} * 1024u,
                     layout.recordSize(), keySize, key);
  if (!s.ok()) return s;
  if (hasBlobs) {
    std::span<const std::uint8_t> original;
    // An original memo header is used only when it holds at least one full memo unit.
    if (options.mbHeader.size() >= kMbUnit) original = options.mbHeader;
    s = MemoWriter::create(*options.fileSystem, mbPath, key, original, mb);
    if (!s.ok()) return s;
  }
  if (keyed && options.keyOrder == KeyOrder::kSort) {
    // The spill file sits beside the table, its name with ".sort~" added; only a keyed table in
    // kSort mode needs it.
    spillPath = dbPath + ".sort~";
    s = OutputFile::create(*options.fileSystem, spillPath, CreateMode::kReplace, spill);
    if (!s.ok()) return s;
  }
  return Status::success();
}

Status TableWriter::Impl::place(const std::uint8_t* record) {
  std::uint32_t blockNo = 0, slot = 0;
  Status s = db.add(record, blockNo, slot);
  if (!s.ok()) return s;
  // A null auto-increment value (empty optional) is skipped; values are compared as signed 64-bit.
  for (const std::uint16_t i : autoIncFields)
    if (auto v = decodeLong(record + layout.slots()[i].offset)) maxAutoInc = std::max<std::int64_t>(maxAutoInc, *v);
  for (SecondaryState& x : secondary) {
    // Each placed record adds exactly one row to every secondary index, written straight into the
    // grown buffer.
    const std::size_t at = x.rows.size();
    x.rows.resize(at + x.rowSize);
    std::uint8_t* p = x.rows.data() + at;
    for (std::uint16_t f : x.indexSpec.fields) {
      const FieldSlot& fs = layout.slots()[f];
      std::memcpy(p, record + fs.offset, fs.size);
      p += fs.size;
    }
    if (x.maintained) {
      // The primary key is the leading keySize bytes of the record, since key fields come first.
      std::memcpy(p, record, keySize);
      p += keySize;
      encodeShort(p, static_cast<std::int16_t>(blockNo));
    } else {
      // db.records() already counts this record, so the first one gets 1. The slot stored as "Tup
      // Offset" is the 0-based row index, not a byte offset.
      encodeLong(p, static_cast<std::int32_t>(db.records()));  // 1-based record number
      encodeShort(p + 4, static_cast<std::int16_t>(blockNo));
      encodeShort(p + 6, static_cast<std::int16_t>(slot));
    }
  }
  return Status::success();
}

Status TableWriter::Impl::accept(const std::uint8_t* record) {
  // In kAsGiven mode, and for any unkeyed table, records are placed as they come, with no key
  // check.
  if (!keyed || options.keyOrder == KeyOrder::kAsGiven) return place(record);
  if (options.keyOrder == KeyOrder::kSortedInput) {
    // kSortedInput requires strictly ascending keys: equal or lower is a key violation, and
    // lastKey is left alone so the next record is compared with the last one accepted.
    const KeyOrderResult order = haveLastKey ? keys->compare(lastKey.data(), record) : KeyOrderResult::kLess;
    if (order == KeyOrderResult::kEqual || order == KeyOrderResult::kGreater)
      return Status::failure(Code::kKeyViolation, baseName(dbPath),
                             "record " + std::to_string(added + 1) + " has a key not above the previous record's");
    lastKey.resize(keySize);  // once: the same size every time
    std::memcpy(lastKey.data(), record, keySize);
    haveLastKey = true;
    return place(record);
  }
  // kSort: the key and the record are stored under the same arrival index; nothing is placed until
  // finish().
  sortKeys.insert(sortKeys.end(), record, record + keySize);
  return spill.append({record, layout.recordSize()});
}

Status TableWriter::add(const RecordBuilder& r) {
  Impl& m = *impl_;
  // Only the record size and field count are compared, not the field types.
  if (r.layout().recordSize() != m.layout.recordSize() || r.layout().fieldCount() != m.layout.fieldCount())
    return Status::failure(Code::kInvalidArgument, baseName(m.dbPath), "record of another structure");
  if (Status s = m.ready(); !s.ok()) return s;
  // Without blob fields the builder's bytes are used in place; with them a copy is made so
  // descriptors can be rewritten without touching the builder.
  if (m.blobFields.empty()) return m.acceptCounted(r.bytes().data());
  m.recordCopy.assign(r.bytes().begin(), r.bytes().end());
  for (const std::uint16_t i : m.blobFields) {
    const FieldSlot& fs = m.layout.slots()[i];
    // A blob field's descriptor is its last 10 bytes; the bytes before it hold the part of the
    // value kept in the record.
    std::uint8_t* desc = m.recordCopy.data() + fs.offset + fs.size - 10;
    if (const std::string* payload = r.blobPayload(i)) {
      BlobDescriptor d;
      // A failure to store the payload in the memo file ends the writer.
      Status s = m.mb.put({reinterpret_cast<const std::uint8_t*>(payload->data()), payload->size()}, d);
      if (!s.ok()) return m.fail(s);
      encodeBlobDescriptor(desc, d);
    } else {
      const BlobDescriptor d = decodeBlobDescriptor(desc);
      // With no payload given, a length beyond the in-record part means memo data that this writer
      // cannot copy; that is rejected, but without closing the writer, unless
      // keepRawBlobDescriptors keeps the descriptor as it is.
      if (d.length > fs.size - 10u && !m.options.keepRawBlobDescriptors)
        return Status::failure(Code::kInvalidArgument, baseName(m.dbPath),
                               "field " + std::to_string(i + 1) + " points into a memo file but no value was given");
      // A value that fits the record keeps only its length: in a 20-byte field the in-record part
      // is 10 bytes, so length 7 gives a clean descriptor of length 7. Length 0 is left untouched.
      if (d.length <= fs.size - 10u && d.length > 0) {
        BlobDescriptor clean;  // a value held by the record alone has no memo-file part
        clean.length = d.length;
        encodeBlobDescriptor(desc, clean);
      }
    }
  }
  return m.acceptCounted(m.recordCopy.data());
}

Status TableWriter::addRaw(std::span<const std::uint8_t> record) {
  Impl& m = *impl_;
  if (record.size() != m.layout.recordSize())
    return Status::failure(Code::kInvalidArgument, baseName(m.dbPath),
                           "record of " + std::to_string(record.size()) + " bytes, expected " + std::to_string(m.layout.recordSize()));
  if (m.blobFields.empty()) {
    // Nothing to carry to a memo file: the bytes go to the block as they are.
    if (Status s = m.ready(); !s.ok()) return s;
    // Without blob fields the bytes go straight to accept(); otherwise they go through a reused
    // builder and add(), which handles each blob descriptor.
    return m.acceptCounted(record.data());
  }
  if (!m.rawBuilder) m.rawBuilder = std::make_unique<RecordBuilder>(m.structure.fields);
  m.rawBuilder->setRecordBytes(record);
  return add(*m.rawBuilder);
}

Status TableWriter::Impl::drainSort() {
  // The spill file is closed before it is mapped so that every appended record can be read back.
  Status s = spill.close();
  if (!s.ok()) return s;
  // One key per record was stored, so the key count is the record count; the max guards against a
  // key size of 0.
  const std::uint64_t n = sortKeys.size() / std::max<std::uint32_t>(keySize, 1);
  std::vector<std::uint32_t> order(n);
  std::iota(order.begin(), order.end(), 0u);
  const std::uint8_t* base0 = sortKeys.data();
  const std::uint32_t ks = keySize;
  const KeyComparer& cmp = *keys;
  // Sorting indexes, not records, keeps the moves small; a stable sort keeps equally collating
  // records in arrival order.
  std::stable_sort(order.begin(), order.end(), [base0, ks, &cmp](std::uint32_t a, std::uint32_t b) {
    return cmp.collate(base0 + std::size_t{a} * ks, base0 + std::size_t{b} * ks) < 0;
  });
  MappedFile map;
  s = MappedFile::open(*options.fileSystem, spillPath, map);
  if (!s.ok()) return s;
  const std::uint32_t rs = layout.recordSize();
  // The mapping must hold every record written, n * recordSize bytes, before any of them is read.
  if (map.size() < n * rs) return Status::failure(Code::kFileUnreadable, spillPath, "sort file shorter than written");
  const std::uint8_t* base = map.bytes().data();
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint32_t idx = order[i];
    // A duplicate is a key whose bytes equal the previous one's in sorted order; the first in
    // arrival order is placed, and each later one is skipped. Keys that collate equal but differ
    // in bytes are both placed.
    if (i > 0 && std::memcmp(base0 + std::size_t{order[i - 1]} * ks, base0 + std::size_t{idx} * ks, ks) == 0) {
      if (!options.onDuplicateKey)
        return Status::failure(Code::kKeyViolation, baseName(dbPath),
                               "records " + std::to_string(order[i - 1] + 1) + " and " + std::to_string(idx + 1) + " have the same key");
      // The callback gets the 0-based arrival index and the record bytes; without it the error
      // names both records 1-based, so arrival indexes 2 and 6 read as records 3 and 7.
      options.onDuplicateKey(idx, {base + std::size_t{idx} * rs, rs});
      continue;
    }
    s = place(base + std::size_t{idx} * rs);
    if (!s.ok()) return s;
  }
  // The mapping is released before the file is removed; clearing spillPath keeps the destructor
  // and abandon() from removing it again.
  map = MappedFile();
  options.fileSystem->remove(spillPath);
  spillPath.clear();
  std::vector<std::uint8_t>().swap(sortKeys);
  return Status::success();
}

// Either patches the original header bytes or builds a fresh header; in both cases the counters
// come from what was actually packed.
Status TableWriter::Impl::writeDbHeader() {
  const std::uint32_t blocks = db.blocks();
  const std::uint32_t key = options.encryptionKey;
  Header h;
  if (dbTemplate) {
    h = *dbTemplate;
  } else {
    h.fileType = keyed ? FileType::kKeyedTable : FileType::kUnkeyedTable;
    h.versionId = structure.versionId;
    h.fields = structure.fields;
    h.numFields = static_cast<std::uint16_t>(structure.fields.size());
    h.keyFields = structure.keyFields;
    h.sortOrder = structure.sortOrder;
    h.sortOrderName = structure.sortOrderName;
    h.codePage = structure.codePage;
    std::string stem = baseName(dbPath);
    h.tableName = structure.tableName.empty() ? stem : structure.tableName;
    h.hasDataHeader = hasDataHeader(structure.versionId);
    h.updateTime = options.updateTime ? options.updateTime : static_cast<std::uint32_t>(std::time(nullptr));
    h.hiFieldId = static_cast<std::uint16_t>(structure.fields.size() + 1);
    h.changeCount1 = 2;  // a table with a primary index is expected to show at least 2 here
    h.changeCount2 = 1;
    h.unknown12 = 1;
    h.headerSize = static_cast<std::uint16_t>(headerSize);
  }
  h.recordSize = static_cast<std::uint16_t>(layout.recordSize());
  h.blockSizeKb = structure.blockSizeKb;
  h.numRecords = static_cast<std::uint32_t>(db.records());
  // Every block written is in use and there is no free list, so used, file and max counts all
  // equal the blocks written.
  h.usedBlocks = h.fileBlocks = h.maxBlocks = static_cast<std::uint16_t>(blocks);
  h.firstBlock = blocks ? 1 : 0;
  h.lastBlock = static_cast<std::uint16_t>(blocks);
  h.firstFreeBlock = 0;
  // No index tree lives inside the .DB file; the primary index is a separate file.
  h.indexRoot = 0;
  h.indexLevels = 0;
  // The counter never drops below the original header's value, even when fewer records were
  // written.
  h.autoInc = static_cast<std::uint32_t>(std::max<std::int64_t>(maxAutoInc, dbTemplate ? std::int64_t{dbTemplate->autoInc} : 0));
  h.modifiedFlags1 = h.modifiedFlags2 = h.indexUpdateRequired = 0;
  const bool dataHeader = hasDataHeader(h.versionId);
  // Versions with a data header keep a marker in encryption1 and the key in encryption2; older
  // ones keep the key in encryption1.
  if (dataHeader) {
    h.encryption1 = kEncryptedMarker;
    h.encryption2 = key;
  } else {
    h.encryption1 = key;
  }
  std::vector<std::uint8_t> raw;
  // The original bytes are kept and only the counters and fixed offsets are patched: record size
  // at 0x00, block size at 0x05, encryption at 0x25, and at 0x5C when the header is at least 0x60
  // bytes.
  if (dbTemplate) {
    raw = dbTemplateBytes;
    storeCounters(h, raw);
    putLe16(raw.data() + 0x00, h.recordSize);
    raw[0x05] = h.blockSizeKb;
    putLe32(raw.data() + 0x25, h.encryption1);
    if (dataHeader && raw.size() >= 0x60) putLe32(raw.data() + 0x5C, h.encryption2);
  } else {
    raw = serializeHeader(h);
    if (raw.empty()) return Status::failure(Code::kInternal, baseName(dbPath), "header does not fit");
  }
  return db.writeHeader(raw);
}

// x must be an element of secondary: its position there selects the original headers in
// options.xHeaders and options.yHeaders.
Status TableWriter::Impl::writeSecondary(SecondaryState& x, std::uint8_t pxStamp) {
  const std::uint32_t rowSize = x.rowSize, ks = x.keySize;
  const std::size_t n = x.rows.size() / rowSize;
  std::vector<std::uint32_t> order(n);
  std::iota(order.begin(), order.end(), 0u);
  const std::uint8_t* rows = x.rows.data();
  const RecordLayout xLayout(x.xFields, x.xKeyFields);
  const KeyComparer cmp(xLayout, x.xKeyFields, structure.sortOrder, structure.sortOrderName);
  // Rows are ordered by collating their key fields under the table's sort order; stable, so rows
  // that collate equal keep placement order.
  std::stable_sort(order.begin(), order.end(), [rows, rowSize, &cmp](std::uint32_t a, std::uint32_t b) {
    return cmp.collate(rows + std::size_t{a} * rowSize, rows + std::size_t{b} * rowSize) < 0;
  });
  std::uint8_t kb = structure.indexBlockSizeKb ? structure.indexBlockSizeKb : structure.blockSizeKb;
  const std::size_t idx = static_cast<std::size_t>(&x - secondary.data());
  std::optional<Header> templ;
  std::vector<std::uint8_t> templBytes;
  // An original header is used only when it parses, describes the same field types and sizes, and
  // fits the bytes given; otherwise a fresh header is built without error.
  if (idx < options.xHeaders.size() && !options.xHeaders[idx].empty()) {
    templ = parseTemplateHeader(options.xHeaders[idx], FileKind::kSecondaryData, baseName(x.xPath));
    if (templ && sameFields(templ->fields, x.xFields) && templ->headerSize <= options.xHeaders[idx].size())
      templBytes.assign(options.xHeaders[idx].begin(), options.xHeaders[idx].begin() + templ->headerSize);
    else
      templ.reset();
  }
  Header h;
  if (templ) {
    h = *templ;
    // If a row does not fit the original's block size, the original header is dropped and the
    // planned block size returns.
    kb = templ->blockSizeKb;  // the original's block size stays with its header
    if (std::uint32_t{kb} * 1024u < rowSize + kBlockHeaderSize) {
      templ.reset();
      kb = structure.indexBlockSizeKb ? structure.indexBlockSizeKb : structure.blockSizeKb;
    }
  }
  if (!templ) {
    h = Header{};
    const bool group = x.indexSpec.usesGroupName();
    // The file type is chosen by two flags: maintained (keyed table) and group name, giving one of
    // four kinds.
    h.fileType = x.maintained ? (group ? FileType::kCompositeIncremental : FileType::kSecondaryIncremental)
                              : (group ? FileType::kCompositeNonIncremental : FileType::kSecondaryNonIncremental);
    h.versionId = structure.versionId;
    h.fields = x.xFields;
    h.numFields = static_cast<std::uint16_t>(h.fields.size());
    h.keyFields = x.xKeyFields;
    h.indexFieldNumber = static_cast<std::uint8_t>(x.indexSpec.fields[0] + 1);
    h.indexOptions = x.indexSpec.optionsByte();
    h.indexName = x.indexSpec.name;
    h.sortOrder = structure.sortOrder;
    h.sortOrderName = structure.sortOrderName;
    h.codePage = structure.codePage;
    h.tableName = baseName(x.xPath);
    h.hasDataHeader = hasDataHeader(structure.versionId);
    h.updateTime = options.updateTime ? options.updateTime : static_cast<std::uint32_t>(std::time(nullptr));
    h.hiFieldId = static_cast<std::uint16_t>(h.fields.size() + 1);
    h.changeCount2 = 1;      // the table's 0x2E
    h.unknown2F = pxStamp;   // the primary index's 0x2C
    h.indexStamp = 0xFF;
    h.unknown12 = 1;
    for (std::size_t i = 0; i < h.fields.size(); ++i) {
      std::uint16_t num = static_cast<std::uint16_t>(i + 1);
      // The leading columns carry their 1-based table field numbers, with 0x8000 set when
      // descending (table field index 2 descending gives 0x8003); the other columns are numbered
      // by position.
      if (i < x.indexSpec.fields.size()) num = static_cast<std::uint16_t>((x.indexSpec.fields[i] + 1) | (x.indexSpec.descending ? 0x8000 : 0));
      h.fieldNumbers.push_back(num);
    }
    h.encryption1 = hasDataHeader(structure.versionId) ? kEncryptedMarker : 0;
    h.headerSize = static_cast<std::uint16_t>(chooseHeaderSize(h));
  }
  BlockPacker packer;
  // Key 0 is passed, so index rows are never encrypted; leaves use ks key bytes of each block's
  // first row.
  Status s = packer.open(*options.fileSystem, x.xPath, h.headerSize, std::uint32_t{kb} * 1024u, rowSize, ks, 0);
  for (std::size_t i = 0; s.ok() && i < n; ++i) {
    std::uint32_t b = 0, slot = 0;
    s = packer.add(rows + std::size_t{order[i]} * rowSize, b, slot);
  }
  if (s.ok()) s = packer.finishBlocks();
  if (!s.ok()) return s;
  // Counters are set after packing, from the block and row counts the packer reached.
  h.blockSizeKb = kb;
  h.recordSize = static_cast<std::uint16_t>(rowSize);
  h.numRecords = static_cast<std::uint32_t>(n);
  h.usedBlocks = h.fileBlocks = h.maxBlocks = static_cast<std::uint16_t>(packer.blocks());
  h.firstBlock = packer.blocks() ? 1 : 0;
  h.lastBlock = static_cast<std::uint16_t>(packer.blocks());
  h.firstFreeBlock = 0;
  std::vector<std::uint8_t> raw;
  if (templ) {
    raw = templBytes;
    storeCounters(h, raw);
    // The rows go out unprotected, as without a template: the header says so, whatever key the
    // original's bytes held.
    const bool dataHeader = hasDataHeader(templ->versionId);
    putLe32(raw.data() + 0x25, dataHeader ? kEncryptedMarker : 0);
    if (dataHeader && raw.size() >= 0x60) putLe32(raw.data() + 0x5C, 0);
  } else {
    raw = serializeHeader(h);
  }
  s = packer.writeHeader(raw);
  if (s.ok()) s = packer.syncAndClose(options.sync);
  if (!s.ok()) return s;
  // The rows are freed once the data file is closed; only the leaves are needed for the tree.
  std::vector<std::uint8_t>().swap(x.rows);

  TreeSpec indexSpec;
  indexSpec.keyFields.assign(x.xFields.begin(), x.xFields.begin() + x.xKeyFields);
  indexSpec.fileType = x.indexSpec.usesGroupName() ? FileType::kCompositeTree : FileType::kSecondaryTree;
  indexSpec.versionId = structure.versionId;
  indexSpec.blockSizeKb = kb;
  indexSpec.sortOrder = structure.sortOrder;
  indexSpec.tableName = baseName(x.yPath);
  // A fresh header has unknown12 = 1, so the stamp is 2; an original header's value carries
  // through.
  indexSpec.familyStamp = static_cast<std::uint16_t>(h.unknown12 + 1);
  if (idx < options.yHeaders.size()) indexSpec.originalHeader = options.yHeaders[idx];
  // The tree is built over the first key of each data block, as collected by the packer.
  return buildIndexTree(*options.fileSystem, x.yPath, indexSpec, packer.leaves(), options.sync);
}

Status TableWriter::finish() {
  Impl& m = *impl_;
  // finished is set before any step, so a second call to finish() is rejected even if this one
  // fails.
  if (m.failed || m.finished) return Status::failure(Code::kInvalidArgument, baseName(m.dbPath), "writer is closed");
  m.finished = true;
  Status s;
  if (!m.started) s = m.start();
  // Spilled records are placed before the last block is written, so they are in the blocks and
  // leaves.
  if (s.ok() && m.keyed && m.options.keyOrder == KeyOrder::kSort) s = m.drainSort();
  if (s.ok()) s = m.db.finishBlocks();
  // The header goes in last, over the placeholder, once the block and record counts are final.
  if (s.ok()) s = m.writeDbHeader();
  if (s.ok()) s = m.db.syncAndClose(m.options.sync);
  if (s.ok() && m.hasBlobs) s = m.mb.finish(m.options.sync);
  const std::uint8_t pxStamp = 2;  // the table's 0x2D, as native indexes are seeded
  // The primary index is built after the table is closed, from one leaf per data block.
  if (s.ok() && !m.pxPath.empty()) {
    TreeSpec indexSpec;
    indexSpec.keyFields.assign(m.structure.fields.begin(), m.structure.fields.begin() + m.structure.keyFields);
    indexSpec.fileType = FileType::kPrimaryIndex;
    indexSpec.versionId = m.structure.versionId;
    indexSpec.blockSizeKb = m.structure.indexBlockSizeKb ? m.structure.indexBlockSizeKb : m.structure.blockSizeKb;
    indexSpec.sortOrder = m.structure.sortOrder;
    indexSpec.tableName = baseName(m.pxPath);
    indexSpec.indexStamp = pxStamp;
    indexSpec.familyStamp = 2;
    indexSpec.originalHeader = m.options.pxHeader;
    s = buildIndexTree(*m.options.fileSystem, m.pxPath, indexSpec, m.db.leaves(), m.options.sync);
  }
  // Secondary indexes follow in structure order; the first failure stops the rest and leaves
  // already written files in place.
  for (SecondaryState& x : m.secondary) {
    if (!s.ok()) break;
    s = m.writeSecondary(x, pxStamp);
  }
  if (!s.ok()) m.failed = true;
  return s;
}

// Removes the spill file and every planned file, including any never created; the writer stays
// closed afterwards.
void TableWriter::abandon() {
  Impl& m = *impl_;
  m.failed = true;
  m.spill.close();
  if (!m.spillPath.empty()) {
    m.options.fileSystem->remove(m.spillPath);
    m.spillPath.clear();
  }
  for (const std::string& f : m.files) m.options.fileSystem->remove(f);
}

// One builder is reused and cleared before each call; next returns false to stop. Any failure, a
// key violation included, abandons the writer and removes its files.
Status writeTable(const std::string& dbPath, const TableStructure& structure, const WriterOptions& options,
                  const std::function<bool(std::uint64_t index, RecordBuilder& record)>& next) {
  std::unique_ptr<TableWriter> w;
  Status s = TableWriter::create(dbPath, structure, options, w);
  if (!s.ok()) return s;
  RecordBuilder r(structure.fields);
  for (std::uint64_t i = 0;; ++i) {
    r.clear();
    if (!next(i, r)) break;
    s = w->add(r);
    if (!s.ok()) {
      w->abandon();
      return s;
    }
  }
  s = w->finish();
  if (!s.ok()) w->abandon();
  return s;
}

}  // namespace px
