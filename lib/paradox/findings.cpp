/*
 * Turns findings about a Paradox file into text and keeps a bounded list of them. A finding's
 * expected, found and detail values each hold a phrase with up to three numbers and a name. render
 * fills the phrase's template with those values. describe builds a whole line from place, kind and
 * values, using phrases for every connecting word, so a FindingWords other than the English one
 * can replace all of the text. Findings keeps at most cap_ entries; once full, it counts the rest
 * as dropped, lets damage push out notes, and list() adds one summary entry for what was dropped.
 */
#include "paradox/findings.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>

#include "paradox/format.h"

namespace px {
namespace {

// clang-format off
constexpr std::string_view kPhraseTemplates[] = {
    "",
#define PX_PHRASE_TEXT(name, text) text,
    PX_FINDING_PHRASES(PX_PHRASE_TEXT)
#undef PX_PHRASE_TEXT
};

// This list matches kPhraseTemplates index for index, with each enumerator's name as text. Both
// lists start with an extra entry at index 0, named "None" and with empty text, so a cast Phrase
// indexes either list directly.
constexpr std::string_view kPhraseNames[] = {
    "None",
#define PX_PHRASE_NAME(name, text) #name,
    PX_FINDING_PHRASES(PX_PHRASE_NAME)
#undef PX_PHRASE_NAME
};
// clang-format on

constexpr std::size_t kPhraseCount = sizeof kPhraseTemplates / sizeof kPhraseTemplates[0];

// Maps a Phrase to its slot in both tables. A value past the end falls back to slot 0, so a bad
// Phrase yields empty text and the key "none" instead of reading past the arrays.
std::size_t indexOf(Phrase phrase) {
  const auto i = static_cast<std::size_t>(phrase);
  return i < kPhraseCount ? i : 0;
}

// Prints all 64 bits as unsigned hex, so a negative value shows its two's-complement form. For
// example, -1 gives 0xffffffffffffffff, which is 18 characters and fits the 24-byte buffer with
// its terminator.
std::string hex(std::int64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(v));
  return text;
}

// Fills each {key} of a template with what `value` gives for it; a key it does not know stays as
// it is, so a faulty translation shows its fault instead of losing text.
template <typename Lookup>
std::string fill(std::string_view text, const Lookup& value) {
  std::string out;
  out.reserve(text.size() + 16);
  for (std::size_t i = 0; i < text.size();) {
    // Only a '{' with a later '}' can open a key, and the key runs up to the first '}'. So "{a}
    // and {b}" looks up "a" and then "b".
    const std::size_t close = text[i] == '{' ? text.find('}', i) : std::string_view::npos;
    if (close != std::string_view::npos) {
      if (std::optional<std::string> v = value(text.substr(i + 1, close - i - 1))) {
        out += *v;
        i = close + 1;
        continue;
      }
    }
    // A '{' whose key is unknown or unclosed is copied as one ordinary character, and scanning
    // resumes right after it. A properly closed key later inside the same braces can therefore
    // still be filled.
    out += text[i++];
  }
  return out;
}

// The built-in English texts: kind names come from kindName and phrases from the compiled-in
// templates, with no translation step between.
class EnglishWords final : public FindingWords {
 public:
  std::string_view kind(FindingKind k) const override { return kindName(k); }
  std::string_view phrase(Phrase p) const override { return phraseTemplate(p); }
};

}  // namespace

// English name of each finding kind. A value outside the enumerators falls through the switch to
// the text after it.
std::string_view kindName(FindingKind kind) {
  switch (kind) {
    case FindingKind::kFileTooShort: return PX_N_("file too short");
    case FindingKind::kNotParadox: return PX_N_("not a Paradox file");
    case FindingKind::kFileTypeInvalid: return PX_N_("file type invalid");
    case FindingKind::kVersionUnsupported: return PX_N_("version unsupported");
    case FindingKind::kBlockSizeInvalid: return PX_N_("block size invalid");
    case FindingKind::kRecordSizeInvalid: return PX_N_("record size invalid");
    case FindingKind::kRecordSizeMismatch: return PX_N_("record size mismatch");
    case FindingKind::kHeaderSizeInvalid: return PX_N_("header size invalid");
    case FindingKind::kFieldCountInvalid: return PX_N_("field count invalid");
    case FindingKind::kFieldTypeInvalid: return PX_N_("field type invalid");
    case FindingKind::kFieldSizeInvalid: return PX_N_("field size invalid");
    case FindingKind::kKeyFieldsInvalid: return PX_N_("key field count invalid");
    case FindingKind::kFieldNamesDamaged: return PX_N_("field names damaged");
    case FindingKind::kTableNameDamaged: return PX_N_("table name damaged");
    case FindingKind::kDataHeaderInvalid: return PX_N_("data header invalid");
    case FindingKind::kSortOrderUnknown: return PX_N_("sort order unknown");
    case FindingKind::kCodePageUnknown: return PX_N_("code page unknown");
    case FindingKind::kRebuildFlagSet: return PX_N_("rebuild flag set");
    case FindingKind::kEncrypted: return PX_N_("password protected");
    case FindingKind::kEncryptionKeyMissing: return PX_N_("encryption key missing");
    case FindingKind::kHeaderCounterImplausible: return PX_N_("header value implausible");
    case FindingKind::kFileSizeMismatch: return PX_N_("file size mismatch");
    case FindingKind::kFileEndsInsideBlock: return PX_N_("file ends inside its last block");
    case FindingKind::kBlockCountMismatch: return PX_N_("block count mismatch");
    case FindingKind::kFirstBlockInvalid: return PX_N_("first block invalid");
    case FindingKind::kLastBlockMismatch: return PX_N_("last block mismatch");
    case FindingKind::kLinkPastEnd: return PX_N_("link past the last block");
    case FindingKind::kChainLoop: return PX_N_("chain loop");
    case FindingKind::kBlockLinkedTwice: return PX_N_("block linked twice");
    case FindingKind::kPrevLinkMismatch: return PX_N_("previous-block link mismatch");
    case FindingKind::kLastOffsetInvalid: return PX_N_("last-record offset invalid");
    case FindingKind::kBlockTruncated: return PX_N_("block truncated");
    case FindingKind::kBlockLost: return PX_N_("block lost from the chain");
    case FindingKind::kFreeListDamaged: return PX_N_("free list damaged");
    case FindingKind::kFreeBlocksPresent: return PX_N_("free blocks present");
    case FindingKind::kRecordCountMismatch: return PX_N_("record count mismatch");
    case FindingKind::kStaleSlack: return PX_N_("stale bytes after the used part of blocks");
    case FindingKind::kBlockWiped: return PX_N_("block wiped");
    case FindingKind::kNearBlockLimit: return PX_N_("near the format's block limit");
    case FindingKind::kFieldValueInvalid: return PX_N_("field value invalid");
    case FindingKind::kKeyOrder: return PX_N_("records out of key order");
    case FindingKind::kDuplicateKey: return PX_N_("duplicate key");
    case FindingKind::kAutoIncBelowValues: return PX_N_("auto-increment counter below values");
    case FindingKind::kRecordsMissing: return PX_N_("records missing");
    case FindingKind::kRowsUndecided: return PX_N_("rows set aside: live or stale cannot be told");
    case FindingKind::kIndexMissing: return PX_N_("primary index missing");
    case FindingKind::kIndexUnreadable: return PX_N_("index unreadable");
    case FindingKind::kIndexMismatchesTable: return PX_N_("index does not match the table");
    case FindingKind::kIndexTreeDamaged: return PX_N_("index tree damaged");
    case FindingKind::kIndexEntryCountMismatch: return PX_N_("index entry count mismatch");
    case FindingKind::kIndexCoverage: return PX_N_("index does not cover the data blocks");
    case FindingKind::kIndexKeyMismatch: return PX_N_("index key mismatch");
    case FindingKind::kIndexCountMismatch: return PX_N_("index count mismatch");
    case FindingKind::kIndexOrder: return PX_N_("index keys out of order");
    case FindingKind::kIndexStale: return PX_N_("index out of date");
    case FindingKind::kSecondaryIndexUnreadable: return PX_N_("secondary index unreadable");
    case FindingKind::kSecondaryIndexMismatch: return PX_N_("secondary index does not match the table");
    case FindingKind::kSecondaryIndexOrder: return PX_N_("secondary index out of order");
    case FindingKind::kSecondaryIndexStamp: return PX_N_("secondary index stamp differs");
    case FindingKind::kMemoFileMissing: return PX_N_("memo file missing");
    case FindingKind::kMemoHeaderDamaged: return PX_N_("memo file header damaged");
    case FindingKind::kMemoBlockDamaged: return PX_N_("memo block damaged");
    case FindingKind::kBlobPointerInvalid: return PX_N_("blob pointer invalid");
    case FindingKind::kBlobSlotInvalid: return PX_N_("blob slot invalid");
    case FindingKind::kBlobLengthMismatch: return PX_N_("blob length mismatch");
    case FindingKind::kBlobModMismatch: return PX_N_("blob modification number mismatch");
    case FindingKind::kBlobLeaderMismatch: return PX_N_("blob leader mismatch");
    case FindingKind::kBlobOverlap: return PX_N_("blob shared by two records");
    case FindingKind::kMoreFindings: return PX_N_("more findings");
    case FindingKind::kTableInUse: return PX_N_("table in use");
    case FindingKind::kStaleLockFiles: return PX_N_("stale lock files");
    case FindingKind::kStructureFromTemplate: return PX_N_("structure taken from another table");
    case FindingKind::kStructureFromFamily: return PX_N_("structure recovered from index files");
    case FindingKind::kStructureNotRecovered: return PX_N_("structure not found in index files");
  }
  return PX_N_("unknown finding");
}

// The kinds listed here become notes: they report something odd that still leaves the file
// readable. Every other kind counts as damage. A caller can still change one finding's severity
// after adding it, as the header checks do for a maxBlocks mismatch.
Severity defaultSeverity(FindingKind kind) {
  switch (kind) {
    case FindingKind::kSortOrderUnknown:
    case FindingKind::kCodePageUnknown:
    case FindingKind::kEncrypted:
    case FindingKind::kFileEndsInsideBlock:
    case FindingKind::kFreeBlocksPresent:
    case FindingKind::kStaleSlack:
    case FindingKind::kNearBlockLimit:
    case FindingKind::kIndexStale:
    case FindingKind::kIndexMissing:  // real keyed tables travel without it; a rebuild makes one
    case FindingKind::kSecondaryIndexStamp:
    case FindingKind::kBlobModMismatch:
    case FindingKind::kMoreFindings:
    case FindingKind::kTableInUse:
    case FindingKind::kStaleLockFiles:
    case FindingKind::kStructureFromTemplate:
    case FindingKind::kStructureFromFamily:
      return Severity::kNote;
    default:
      return Severity::kDamage;
  }
}

// Returns empty text for slot 0 and for any out-of-range Phrase, through indexOf.
std::string_view phraseTemplate(Phrase phrase) { return kPhraseTemplates[indexOf(phrase)]; }

std::string phraseKey(Phrase phrase) {
  // "BlockWithin" -> "block-within"
  std::string key;
  // A hyphen goes before each capital except the first, and every letter is lowered, so slot 0
  // gives "none".
  for (const char ch : kPhraseNames[indexOf(phrase)]) {
    if (std::isupper(static_cast<unsigned char>(ch)) && !key.empty()) key += '-';
    key += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  }
  return key;
}

// Reports which numbers a phrase's template shows, as bits: 1 for a (also set by {type} and
// {kind}, which read a), 2 for b and 4 for c. The match is on the prefix, so {ax} and {bx} count
// as a and b; a template "{a} of {bx}" gives 3.
unsigned phraseNumbers(Phrase phrase) {
  const std::string_view t = phraseTemplate(phrase);
  const auto uses = [&t](std::string_view key) { return t.find(key) != std::string_view::npos; };
  return (uses("{a") || uses("{type}") || uses("{kind}") ? 1u : 0u) | (uses("{b") ? 2u : 0u) | (uses("{c") ? 4u : 0u);
}

// The range is checked before the narrowing cast, so 0x101 is reported as unknown instead of
// wrapping to 0x01.
Phrase typePhrase(std::int64_t typeCode) {
  if (typeCode < 0 || typeCode > 0xFF || !isKnownFieldType(static_cast<std::uint8_t>(typeCode)))
    return Phrase::kTypeUnknown;
  switch (static_cast<FieldType>(typeCode)) {
    case FieldType::kAlpha: return Phrase::kTypeAlpha;
    case FieldType::kDate: return Phrase::kTypeDate;
    case FieldType::kShort: return Phrase::kTypeShort;
    case FieldType::kLong: return Phrase::kTypeLong;
    case FieldType::kCurrency: return Phrase::kTypeCurrency;
    case FieldType::kNumber: return Phrase::kTypeNumber;
    case FieldType::kLogical: return Phrase::kTypeLogical;
    case FieldType::kMemo: return Phrase::kTypeMemo;
    case FieldType::kBlob: return Phrase::kTypeBlob;
    case FieldType::kFormattedMemo: return Phrase::kTypeFormattedMemo;
    case FieldType::kOle: return Phrase::kTypeOle;
    case FieldType::kGraphic: return Phrase::kTypeGraphic;
    case FieldType::kTime: return Phrase::kTypeTime;
    case FieldType::kTimestamp: return Phrase::kTypeTimestamp;
    case FieldType::kAutoInc: return Phrase::kTypeAutoInc;
    case FieldType::kBcd: return Phrase::kTypeBcd;
    case FieldType::kBytes: return Phrase::kTypeBytes;
  }
  // Reached only for a code that isKnownFieldType accepts but no case here names.
  return Phrase::kTypeUnknown;
}

Phrase issuePhrase(ValueIssue issue) {
  switch (issue) {
    case ValueIssue::kNone: return Phrase::kNone;
    case ValueIssue::kLogicalByte: return Phrase::kLogicalByteInvalid;
    case ValueIssue::kTimeRange: return Phrase::kTimeOutsideDay;
    case ValueIssue::kDateRange: return Phrase::kDateOutOfRange;
    case ValueIssue::kBcdDigits: return Phrase::kBcdDigitAboveNine;
    case ValueIssue::kBcdHeader: return Phrase::kBcdSignDamaged;
    case ValueIssue::kAlphaAfterNul: return Phrase::kBytesAfterText;
    case ValueIssue::kDoubleNan: return Phrase::kNumberNotFinite;
    case ValueIssue::kBlobDescriptor: return Phrase::kBlobDescriptorDamaged;
  }
  return Phrase::kNone;
}

// Only packs the phrase and its numbers into a FindingValue; nothing is formatted until render.
FindingValue say(Phrase phrase, std::int64_t a, std::int64_t b, std::int64_t c) {
  FindingValue v;
  v.phrase = phrase;
  v.a = a;
  v.b = b;
  v.c = c;
  return v;
}

FindingValue sayNamed(Phrase phrase, std::string name, std::int64_t a, std::int64_t b) {
  FindingValue v = say(phrase, a, b);
  v.name = std::move(name);
  return v;
}

// A single shared instance, built on first use and handed out by reference.
const FindingWords& englishWords() {
  static const EnglishWords words;
  return words;
}

// An empty value renders as empty text. The keys are: a, b and c in decimal; ax and bx in hex;
// name; type, which renders the field-type phrase for code a through the same words; and kind,
// which gives the name of finding kind a. Any other key is left in the text by fill.
std::string render(const FindingValue& value, const FindingWords& words) {
  if (value.empty()) return {};
  return fill(words.phrase(value.phrase), [&](std::string_view key) -> std::optional<std::string> {
    if (key == "a") return std::to_string(value.a);
    if (key == "b") return std::to_string(value.b);
    if (key == "c") return std::to_string(value.c);
    if (key == "ax") return hex(value.a);
    if (key == "bx") return hex(value.b);
    if (key == "name") return value.name;
    // typePhrase maps an unknown or out-of-range code to kTypeUnknown, so a damaged type byte
    // still renders as text.
    if (key == "type") return render(say(typePhrase(value.a), value.a), words);
    if (key == "kind") return std::string(words.kind(static_cast<FindingKind>(value.a)));
    return std::nullopt;
  });
}

// Builds one line: the place parts that are set, the kind name, then expected, found and detail,
// optionally wrapped with the file name. Each joining word and the word order come from a phrase,
// so a translation controls them.
std::string describe(const Finding& f, const FindingWords& words, std::string_view fieldName, bool withFile) {
  // frame fills a phrase with only one or two given keys; any other key in that phrase stays
  // literal.
  const auto frame = [&words](Phrase p, std::string_view key, const std::string& v, std::string_view key2 = {},
                              const std::string& v2 = {}) {
    return fill(words.phrase(p), [&](std::string_view k) -> std::optional<std::string> {
      if (k == key) return v;
      if (!key2.empty() && k == key2) return v2;
      return std::nullopt;
    });
  };
  std::string place;
  // Joins place parts with the separator phrase, with no separator before the first part.
  const auto part = [&](const std::string& s) {
    if (!place.empty()) place += words.phrase(Phrase::kPlaceSeparator);
    place += s;
  };
  // A block of 0, an offset of kNoOffset, and a negative record or field are each left out of the
  // place. Record and field are stored 0-based and shown 1-based, so record 0 prints as 1.
  if (f.block != 0) part(frame(Phrase::kPlaceBlock, "a", std::to_string(f.block)));
  if (f.offset != kNoOffset) part(frame(Phrase::kPlaceOffset, "a", std::to_string(f.offset)));
  if (f.record >= 0) part(frame(Phrase::kPlaceRecord, "a", std::to_string(f.record + 1)));
  if (f.field >= 0) {
    const std::string n = std::to_string(f.field + 1);
    part(fieldName.empty() ? frame(Phrase::kPlaceField, "a", n)
                           : frame(Phrase::kPlaceNamedField, "a", n, "name", std::string(fieldName)));
  }
  const std::string kind(words.kind(f.kind));
  std::string line = place.empty() ? frame(Phrase::kLineWithoutPlace, "kind", kind)
                                   : frame(Phrase::kLineWithPlace, "place", place, "kind", kind);
  // The "and N more" entry says it in its detail alone.
  if (f.kind != FindingKind::kMoreFindings) {
    if (!f.expected.empty()) line += frame(Phrase::kLineExpected, "value", render(f.expected, words));
    if (!f.found.empty()) line += frame(Phrase::kLineFound, "value", render(f.found, words));
  }
  if (!f.detail.empty()) line += frame(Phrase::kLineDetail, "value", render(f.detail, words));
  // Without withFile or a file name, the line stands alone.
  if (!withFile || f.file.empty()) return line;
  return frame(Phrase::kLineOfFile, "name", f.file, "line", line);
}

std::string Finding::message() const { return describe(*this, englishWords()); }

// Stores a finding and returns it for the caller to complete, or returns nullptr when it was
// dropped.
Finding* Findings::store(Finding f) {
  if (moreAdded_) kept_.pop_back();  // the summary is rebuilt by the next list()
  moreAdded_ = false;
  // Below the cap every finding is kept. notesBelow_ goes back to SIZE_MAX so the next search on a
  // full list scans every slot.
  if (kept_.size() < cap_) {
    kept_.push_back(std::move(f));
    notesBelow_ = SIZE_MAX;
    return &kept_.back();
  }
  // Every finding that gets no slot of its own counts as dropped. When damage takes a note's slot,
  // the note is the one counted.
  ++dropped_;
  // Full: damage pushes out the most recent note, so notes never hide damage.
  if (f.severity == Severity::kDamage) {
    // Searches downward from notesBelow_, since slots at or above it are known to hold no note.
    // For example, with cap 3 holding note, damage, note: the first new damage replaces slot 2,
    // the next replaces slot 0, and the third finds no note.
    for (std::size_t i = std::min(notesBelow_, kept_.size()); i-- > 0;) {
      if (kept_[i].severity == Severity::kNote) {
        kept_[i] = std::move(f);
        notesBelow_ = i + 1;  // whoever added it may still make it a note
        return &kept_[i];
      }
    }
    // With no note left to replace, later damage skips the scan and is remembered as dropped
    // damage.
    notesBelow_ = 0;
    droppedDamage_ = true;
  }
  // A note that arrives at a full list is dropped too, so it also returns nullptr.
  return nullptr;
}

void Findings::add(Finding f) { store(std::move(f)); }

// Builds a finding with its kind's default severity. If it is dropped, the caller gets scratch_,
// which is cleared on each such call, so setting offset or detail on it has no effect. The
// reference stays valid only until the next add.
Finding& Findings::add(FindingKind kind, std::string file, FindingValue expected, FindingValue found) {
  Finding f;
  f.kind = kind;
  f.severity = defaultSeverity(kind);
  f.file = std::move(file);
  f.expected = std::move(expected);
  f.found = std::move(found);
  if (Finding* stored = store(std::move(f))) return *stored;
  scratch_ = Finding{};
  return scratch_;
}

// Merges another list through store, so this list's cap and note replacement apply to each entry.
// The other list's summary entry is skipped; its dropped count and dropped-damage flag are carried
// over instead.
void Findings::addAll(const Findings& other) {
  const std::size_t n = other.kept_.size() - (other.moreAdded_ ? 1 : 0);
  for (std::size_t i = 0; i < n; ++i) store(other.kept_[i]);
  // store removes an existing summary only when it runs. With nothing to copy, the summary is
  // removed here so the next list() rebuilds it with the new count.
  if (moreAdded_) {
    kept_.pop_back();
    moreAdded_ = false;
  }
  dropped_ += other.dropped_;
  droppedDamage_ = droppedDamage_ || other.droppedDamage_;
}

// Adds the summary entry once, on the first call after something was dropped; its severity is
// damage when any dropped finding was damage. store removes it again on the next addition, so its
// count stays current.
const std::vector<Finding>& Findings::list() {
  if (dropped_ > 0 && !moreAdded_) {
    Finding more;
    more.kind = FindingKind::kMoreFindings;
    more.severity = droppedDamage_ ? Severity::kDamage : Severity::kNote;
    more.found = number(static_cast<std::int64_t>(dropped_));
    more.detail = say(Phrase::kAndMore, static_cast<std::int64_t>(dropped_));
    kept_.push_back(std::move(more));
    moreAdded_ = true;
  }
  return kept_;
}

// Every finding ever added: the kept entries minus the summary, plus every drop, including notes
// pushed out by damage.
std::size_t Findings::total() const { return kept_.size() - (moreAdded_ ? 1 : 0) + dropped_; }

bool Findings::has(FindingKind kind) const { return count(kind) > 0; }

// Counts kept entries only, so dropped findings of the kind are not seen.
std::size_t Findings::count(FindingKind kind) const {
  return static_cast<std::size_t>(
      std::count_if(kept_.begin(), kept_.end(), [kind](const Finding& f) { return f.kind == kind; }));
}

// The summary entry is skipped because the damage it reports is already covered by droppedDamage_.
bool Findings::anyDamage() const {
  if (droppedDamage_) return true;
  return std::any_of(kept_.begin(), kept_.end(), [](const Finding& f) {
    return f.severity == Severity::kDamage && f.kind != FindingKind::kMoreFindings;
  });
}

}  // namespace px
