#include "structure_recovery.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>

#include "paradox/file_io.h"
#include "paradox/header.h"
#include "paradox/secondary_index.h"
#include "paradox/validity_file.h"
#include "structure_template.h"
#include "verdict.h"

namespace vell {
namespace {

constexpr std::size_t kCommonPart = 0x58, kDataHeaderEnd = 0x78;

// A NUL-terminated name of printable bytes inside [at, end); nullopt otherwise.
std::optional<std::string> nameAt(const std::vector<std::uint8_t>& b, std::size_t at, std::size_t end) {
  std::string s;
  for (std::size_t i = at; i < end && i < b.size(); ++i) {
    if (b[i] == 0) return s.empty() ? std::nullopt : std::optional<std::string>(s);
    if (b[i] < 0x20) return std::nullopt;
    s.push_back(static_cast<char>(b[i]));
  }
  return std::nullopt;
}

// What the .DB's own header still says in its fixed part.
struct OwnHeader {
  const std::vector<std::uint8_t>& bytes;
  std::uint16_t recordSize = 0, headerSize = 0;
  std::uint8_t fileType = 0, blockSizeKb = 0, versionId = 0;
  bool dataHeader = false;  // a 4.x+ data header whose version repeats the common part's

  explicit OwnHeader(const std::vector<std::uint8_t>& b) : bytes(b) {
    if (b.size() < kCommonPart) return;
    recordSize = px::le16(&b[0x00]);
    headerSize = px::le16(&b[0x02]);
    fileType = b[0x04];
    blockSizeKb = b[0x05];
    versionId = b[0x39];
    const auto repeated = static_cast<std::uint16_t>(0x0100 + versionId);
    dataHeader = px::hasDataHeader(versionId) && b.size() >= kDataHeaderEnd && px::le16(&b[0x58]) == repeated &&
                 px::le16(&b[0x5A]) == repeated;
  }
  // The sizes every block is read by, and the kind of table.
  bool sizesPlausible(std::uint64_t fileSize) const {
    return bytes.size() >= kCommonPart && px::isKnownVersion(versionId) && (fileType == 0 || fileType == 2) &&
           blockSizeKb >= 1 && blockSizeKb <= 32 && recordSize > 0 &&
           recordSize + px::kBlockHeaderSize <= std::uint32_t{blockSizeKb} * 1024u && headerSize >= kCommonPart &&
           headerSize <= px::FileHead::kHeadBytes && headerSize <= fileSize;
  }
  std::optional<std::string> sortOrderName() const {
    if (!dataHeader) return std::nullopt;
    const std::size_t at = kCommonPart + px::le16(&bytes[0x6E]);
    return at > kDataHeaderEnd ? nameAt(bytes, at, headerSize) : std::nullopt;
  }
  // The (type, size byte) entries of its own field list, as many as its field count says, where
  // they fit in the header: damaged or not.
  std::vector<std::pair<std::uint8_t, std::uint8_t>> fieldEntries() const {
    if (bytes.size() < kCommonPart) return {};
    const std::size_t at = px::hasDataHeader(versionId) ? kDataHeaderEnd : kCommonPart;
    const std::size_t n = px::le16(&bytes[0x21]);
    if (n == 0 || n > 0xFF || at + 2 * n > headerSize || at + 2 * n > bytes.size()) return {};
    std::vector<std::pair<std::uint8_t, std::uint8_t>> entries;
    for (std::size_t i = 0; i < n; ++i) entries.emplace_back(bytes[at + 2 * i], bytes[at + 2 * i + 1]);
    return entries;
  }
  // The names of n fields where the header still holds them whole: n names that end just where its
  // field numbers begin, which end where its sort-order name begins.
  std::optional<std::vector<std::string>> fieldNames(std::size_t n) const {
    if (!dataHeader) return std::nullopt;
    const std::size_t numbersAt = kCommonPart + px::le16(&bytes[0x66]);
    const std::size_t sortAt = kCommonPart + px::le16(&bytes[0x6E]);
    if (numbersAt + 2 * n != sortAt || sortAt > headerSize) return std::nullopt;
    std::size_t at = kDataHeaderEnd + 2 * n + 4 + 4 * n + px::tableNameArea(versionId);
    std::vector<std::string> names;
    for (std::size_t i = 0; i < n; ++i) {
      const std::optional<std::string> name = nameAt(bytes, at, numbersAt);
      if (!name) return std::nullopt;
      at += name->size() + 1;
      names.push_back(*name);
    }
    if (at != numbersAt) return std::nullopt;
    return names;
  }
};

struct KnownField {
  px::FieldDef def;
  std::string source;  // the file that first described it
};

// The fields the family describes, by 1-based field number; the first disagreement between two
// files stops it.
class FieldEvidence {
 public:
  bool add(unsigned number, const px::FieldDef& def, const std::string& source) {
    if (number < 1 || number > 0xFF || def.size() == 0) return true;  // not evidence of a field
    auto [it, fresh] = known_.try_emplace(number, KnownField{def, source});
    if (fresh) return true;
    KnownField& k = it->second;
    if (k.def.type != def.type || k.def.size() != def.size()) {
      disagreement_ = px::sayNamed(px::Phrase::kFamilyFilesDisagree, k.source + ", " + source, number);
      return false;
    }
    if (k.def.name.empty()) k.def.name = def.name;
    return true;
  }
  const std::map<unsigned, KnownField>& known() const { return known_; }
  const px::FindingValue& disagreement() const { return disagreement_; }

 private:
  std::map<unsigned, KnownField> known_;
  px::FindingValue disagreement_;
};

// What the .DB's own field list still says of the fields no other file describes, where only part
// of it is damaged: an entry of a known type is evidence of its field, with the size its type fixes
// where it fixes one; the one entry of a type whose size varies takes what the record leaves. An
// entry of an unknown type, or of a size nothing confirms, says nothing.
bool addOwnEvidence(const OwnHeader& own, const std::string& dbName, FieldEvidence& evidence) {
  struct Entry {
    unsigned number;
    px::FieldDef def;
  };
  std::vector<Entry> entries;
  std::optional<std::size_t> variable;  // index into entries
  std::size_t variables = 0;
  std::uint32_t fixedBytes = 0;
  for (const auto& [number, k] : evidence.known()) fixedBytes += k.def.size();
  const auto list = own.fieldEntries();
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto number = static_cast<unsigned>(i + 1);
    const auto [type, sizeByte] = list[i];
    if (evidence.known().count(number) != 0 || !px::isKnownFieldType(type)) continue;
    Entry e{number, px::FieldDef{static_cast<px::FieldType>(type), sizeByte, {}}};
    const bool sized = e.def.type == px::FieldType::kBcd || px::sizeByteFor(e.def.type, 0).has_value();
    if (sized && e.def.type != px::FieldType::kBcd) e.def.sizeByte = *px::sizeByteFor(e.def.type, 0);
    if (sized) {
      fixedBytes += e.def.size();
    } else {
      ++variables;
      variable = entries.size();
    }
    entries.push_back(std::move(e));
  }
  if (variables == 1 && own.recordSize > fixedBytes) {
    px::FieldDef& def = entries[*variable].def;
    const std::uint32_t left = own.recordSize - fixedBytes;
    if (left <= 0xFF && px::storedSize(static_cast<std::uint8_t>(def.type), static_cast<std::uint8_t>(left)) == left)
      def.sizeByte = static_cast<std::uint8_t>(left);
  }
  bool used = false;
  for (const Entry& e : entries) {
    if (e.def.size() == 0) continue;
    evidence.add(e.number, e.def, dbName);
    used = true;
  }
  return used;
}

// Fields 1 .. n, each described, that take the whole record; otherwise `missing` says what lacks.
bool layoutOf(const FieldEvidence& evidence, std::uint32_t recordSize, std::vector<px::FieldDef>& fields,
              px::FindingValue& missing) {
  fields.clear();
  std::uint32_t bytes = 0;
  for (const auto& [number, k] : evidence.known()) {
    if (number != fields.size() + 1) {
      missing = px::say(px::Phrase::kFieldDescribedByNone, fields.size() + 1);
      return false;
    }
    fields.push_back(k.def);
    bytes += k.def.size();
  }
  if (bytes > recordSize) missing = px::say(px::Phrase::kFamilyFieldsExceedRecord, bytes, recordSize);
  if (bytes < recordSize) missing = px::say(px::Phrase::kBytesDescribedByNone, recordSize - bytes, recordSize);
  return bytes == recordSize;
}

// A header of a companion, or nullopt when it is missing or cannot be read as one (it is then no
// evidence). A read that fails is the status.
px::Status companionHeader(const TableFiles& t, const Companion& c, px::FileKind kind, std::optional<px::Header>& out) {
  out.reset();
  px::FileHead head;
  const px::Status s = px::readFileHead(*t.fileSystem, t.pathOf(c.name), head);
  if (s.code == px::Code::kFileNotFound) return px::Status::success();
  if (!s.ok()) return s;
  out = px::parseHeader(head, kind, c.name, nullptr);
  return px::Status::success();
}

// What an index data file says of the table's fields: its index fields by their numbers, and in a
// maintained index the key fields that follow them.
enum class Evidence { kNone, kGiven, kDisagrees };
Evidence addSecondaryEvidence(const Companion& x, const px::Header& h, bool keyed, std::size_t keyFields,
                              FieldEvidence& evidence) {
  const bool maintained = px::isMaintainedIndex(h.fileType);
  if (maintained != keyed) return Evidence::kNone;  // another kind of table's index: its rows say nothing of ours
  const bool group = x.extension[1] == 'G';
  const std::size_t hints = maintained ? keyFields + 1 : 3;
  const std::size_t m = group ? (h.fields.size() > hints ? h.fields.size() - hints : 0) : 1;
  if (m == 0 || m + (maintained ? keyFields : 0) > h.fields.size() || (m > h.fieldNumbers.size() && m != 1))
    return Evidence::kNone;
  const unsigned single =
      h.indexFieldNumber != 0 ? h.indexFieldNumber : static_cast<unsigned>(std::strtoul(x.extension.c_str() + 1, nullptr, 16));
  for (std::size_t j = 0; j < m; ++j) {
    const unsigned number = (m <= h.fieldNumbers.size() ? h.fieldNumbers[j] : single) & 0x7FFF;
    if (!evidence.add(number, h.fields[j], x.name)) return Evidence::kDisagrees;
  }
  if (maintained)
    for (std::size_t j = 0; j < keyFields; ++j)
      if (!evidence.add(static_cast<unsigned>(j + 1), h.fields[m + j], x.name)) return Evidence::kDisagrees;
  return Evidence::kGiven;
}

constexpr const char* kTemplateHint = "; a table of the same structure can give them (vell rebuild TABLE --structure-from OTHER.DB)";

px::Status notDetermined(const TableFiles& t, px::FindingValue& why, px::FindingValue reason) {
  why = std::move(reason);
  return px::Status::failure(px::Code::kNotRepairable, t.dbName,
                             "its field descriptions are damaged and its other files do not give them: " +
                                 px::render(why, px::englishWords()) + kTemplateHint);
}

std::string joined(const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& n : names) list += (list.empty() ? "" : ", ") + n;
  return list;
}

// Names for fields without one, from the .VAL's own list of the table's fields when it lists
// exactly these types and sizes and was written with the table's header as it is (the .DB's change
// stamp, and its update time where the header still has one): an older .VAL has names the fields
// may no longer have. A read that fails is the status.
px::Status addValidityFileNames(const TableFiles& t, const OwnHeader& own, std::vector<px::FieldDef>& fields,
                                std::vector<std::string>& sources) {
  const Companion* val = t.companion("VAL");
  if (val == nullptr || std::all_of(fields.begin(), fields.end(), [](const px::FieldDef& f) { return !f.name.empty(); }))
    return px::Status::success();
  std::vector<std::uint8_t> bytes;
  const px::Status read = px::readFile(*t.fileSystem, t.pathOf(val->name), bytes, 16u << 20);
  if (read.code == px::Code::kFileNotFound) return px::Status::success();
  if (!read.ok()) return read;
  const bool current = bytes.size() >= 7 && bytes[0] == own.bytes[0x2E] &&
                       (!own.dataHeader || px::le32(&bytes[3]) == px::le32(&own.bytes[0x60]));
  if (!current) return px::Status::success();
  const std::optional<std::vector<px::FieldDef>> listed = px::validityFieldList(bytes);
  if (!listed || listed->size() != fields.size()) return px::Status::success();
  for (std::size_t i = 0; i < fields.size(); ++i)
    if ((*listed)[i].type != fields[i].type || (*listed)[i].size() != fields[i].size()) return px::Status::success();
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (fields[i].name.empty()) fields[i].name = (*listed)[i].name;
  sources.push_back(val->name);
  return px::Status::success();
}

// "Field<n>", unless a field already has that name.
std::string generatedName(std::size_t number, const std::vector<px::FieldDef>& fields) {
  std::string name = "Field" + std::to_string(number);
  for (bool taken = true; taken;) {
    taken = false;
    for (const px::FieldDef& f : fields) taken = taken || upperAscii(f.name) == upperAscii(name);
    if (taken) name += "_";
  }
  return name;
}

// The .DB header of these fields under the own header's sizes, with the own header's bytes kept
// wherever they say something other than the field list (counters, stamps, encryption, dates).
std::vector<std::uint8_t> headerOf(const OwnHeader& own, px::Header h) {
  std::vector<std::uint8_t> raw = px::serializeHeader(h);
  if (raw.empty()) return raw;
  const auto keep = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to && i < own.bytes.size() && i < raw.size(); ++i) raw[i] = own.bytes[i];
  };
  keep(0x05, 0x21);  // block size, counters, stamps, flags (0x04, the kind of table, as settled)
  keep(0x25, 0x51);  // encryption, sort order, stamps, version, auto-increment, free list
  keep(0x53, kCommonPart);
  if (own.dataHeader) {
    keep(0x5C, 0x64);  // encryption key, update time
    keep(0x6A, 0x6E);  // code page
    keep(0x70, kDataHeaderEnd);
  }
  return raw;
}

}  // namespace

bool fieldListUnusable(bool parsed, const std::vector<px::Finding>& headerFindings) {
  using K = px::FindingKind;
  bool unusable = !parsed;
  for (const px::Finding& f : headerFindings)
    unusable = unusable || f.kind == K::kFieldCountInvalid || f.kind == K::kFieldTypeInvalid ||
               f.kind == K::kFieldSizeInvalid || f.kind == K::kRecordSizeMismatch || f.kind == K::kRecordSizeInvalid;
  return unusable;
}

px::Status ownFieldsUnusable(px::FileSystem& fileSystem, const std::string& dbPath, bool& unusable,
                             std::vector<px::Finding>* headerFindings) {
  unusable = false;
  px::FileHead head;
  if (px::Status s = px::readFileHead(fileSystem, dbPath, head); !s.ok()) return s;
  px::Findings findings(64);
  const std::optional<px::Header> h = px::parseHeader(head, px::FileKind::kTable, px::baseName(dbPath), &findings);
  unusable = fieldListUnusable(h.has_value(), findings.list());
  if (headerFindings != nullptr) *headerFindings = findings.list();
  return px::Status::success();
}

std::string FamilyStructure::sourceList() const { return joined(sources); }

px::Status recoverStructure(const TableFiles& t, FamilyStructure& out, px::FindingValue& why) {
  out = FamilyStructure{};
  why = {};
  px::FileHead head;
  if (px::Status s = px::readFileHead(*t.fileSystem, t.dbPath(), head); !s.ok()) return s;
  const OwnHeader own(head.bytes);
  if (!own.sizesPlausible(head.fileSize)) return notDetermined(t, why, px::say(px::Phrase::kHeaderGivesNoSizes));
  const bool keyed = own.fileType == 0;

  FieldEvidence evidence;
  std::optional<px::Header> sortSource;  // an index data file's header: its sort-order name and code page
  std::size_t keyFields = 0;
  if (keyed) {
    const Companion* pxFile = t.companion("PX");
    std::optional<px::Header> index;
    if (pxFile != nullptr)
      if (px::Status s = companionHeader(t, *pxFile, px::FileKind::kPrimaryIndex, index); !s.ok()) return s;
    if (!index || index->fields.empty())
      return notDetermined(t, why, px::say(px::Phrase::kNoPrimaryIndexHeader));
    keyFields = index->fields.size();
    for (std::size_t i = 0; i < keyFields; ++i) evidence.add(static_cast<unsigned>(i + 1), index->fields[i], pxFile->name);
    out.sources.push_back(pxFile->name);
  }
  for (const Companion& x : t.companions) {
    if (x.kind != CompanionKind::kSecondaryData) continue;
    std::optional<px::Header> h;
    if (px::Status s = companionHeader(t, x, px::FileKind::kSecondaryData, h); !s.ok()) return s;
    if (!h) continue;
    const Evidence given = addSecondaryEvidence(x, *h, keyed, keyFields, evidence);
    if (given == Evidence::kDisagrees) return notDetermined(t, why, evidence.disagreement());
    if (given == Evidence::kNone) continue;
    out.sources.push_back(x.name);
    if (!sortSource) sortSource = std::move(h);
  }

  // The layout is known when fields 1 .. n, each described, take the whole record. Where the other
  // files do not give it, what is left of the .DB's own field list fills in the fields they leave.
  std::vector<px::FieldDef> fields;
  px::FindingValue missing;
  if (!layoutOf(evidence, own.recordSize, fields, missing)) {
    FieldEvidence withOwn = evidence;
    if (!addOwnEvidence(own, t.dbName, withOwn) || !layoutOf(withOwn, own.recordSize, fields, missing))
      return notDetermined(t, why, missing);
    out.sources.push_back(t.dbName);
  }

  // Names: the header's own where it still holds them whole, else the index files', else the
  // validity file's where its field list is these fields, else made up.
  if (const auto names = own.fieldNames(fields.size())) {
    for (std::size_t i = 0; i < fields.size(); ++i) fields[i].name = (*names)[i];
  }
  if (px::Status s = addValidityFileNames(t, own, fields, out.sources); !s.ok()) return s;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (!fields[i].name.empty()) continue;
    fields[i].name = generatedName(i + 1, fields);
    out.generatedNames.push_back(fields[i].name);
  }

  px::Header h;
  h.recordSize = own.recordSize;
  h.headerSize = own.headerSize;
  h.fileType = keyed ? px::FileType::kKeyedTable : px::FileType::kUnkeyedTable;
  h.blockSizeKb = own.blockSizeKb;
  h.versionId = own.versionId;
  h.hasDataHeader = px::hasDataHeader(own.versionId);
  h.keyFields = static_cast<std::uint16_t>(keyFields);
  h.numFields = static_cast<std::uint16_t>(fields.size());
  h.hiFieldId = static_cast<std::uint16_t>(fields.size() + 1);
  h.tableName = stemOf(t.dbName);
  h.sortOrderName = own.sortOrderName().value_or(sortSource ? sortSource->sortOrderName : std::string());
  h.codePage = sortSource ? sortSource->codePage : 0;
  h.fields = std::move(fields);
  std::vector<std::uint8_t> raw = headerOf(own, h);
  if (raw.empty())
    return notDetermined(t, why, px::say(px::Phrase::kFieldListTooLargeForHeader, px::computeRealHeaderSize(h),
                                         own.headerSize));
  if (px::Status s = px::TableFile::describedBy(t.dbPath(), std::move(raw), out.table); !s.ok())
    return notDetermined(t, why, px::sayNamed(px::Phrase::kFamilyStructureDoesNotFit, out.sourceList()));

  // The same test a template passes: the rows must read as these fields' values.
  px::OpenOptions byFamily;
  byFamily.fileSystem = t.fileSystem;
  byFamily.structure = &out.table;
  px::TableFile read;
  if (px::Status s = px::TableFile::open(t.dbPath(), px::FileKind::kTable, read, byFamily); !s.ok()) return s;
  const px::Status fits = checkStructureFits(*t.fileSystem, t.dbPath(), read, "its other files (" + out.sourceList() + ")");
  if (fits.code != px::Code::kNotRepairable) return fits;
  why = px::sayNamed(px::Phrase::kFamilyStructureDoesNotFit, out.sourceList());
  return px::Status::failure(fits.code, fits.where, fits.what + kTemplateHint);
}

px::Finding recoveredStructureNote(const TableFiles& table, const FamilyStructure& structure) {
  px::Finding f;
  f.kind = px::FindingKind::kStructureFromFamily;
  f.severity = px::defaultSeverity(f.kind);
  f.file = table.dbName;
  f.found = px::sayNamed(px::Phrase::kFieldDefinitionsOf, structure.sourceList());
  f.detail = structure.generatedNames.empty()
                 ? px::say(px::Phrase::kOwnFieldListDamaged)
                 : px::sayNamed(px::Phrase::kFieldsNamedByNumber, joined(structure.generatedNames),
                                static_cast<std::int64_t>(structure.generatedNames.size()));
  return f;
}

px::Finding structureNotRecovered(const TableFiles& table, const px::FindingValue& why) {
  px::Finding f;
  f.kind = px::FindingKind::kStructureNotRecovered;
  f.severity = px::defaultSeverity(f.kind);
  f.file = table.dbName;
  f.found = why;
  f.detail = px::sayNamed(px::Phrase::kTemplateCanGiveStructure, "vell rebuild " + table.dbName + " --structure-from OTHER.DB");
  return f;
}

}  // namespace vell
