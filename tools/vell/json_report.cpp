/*
 * Builds the run's JSON document by hand. A small streaming writer appends text and tracks only
 * whether a comma is due, and helper functions write each table's outcome, error, verdict with its
 * findings, and rebuild report, then the run summary. Callers must pair every open with a close
 * and put a key before each object member, because the writer checks neither. Strings are escaped,
 * and bytes that are not valid UTF-8 are replaced so the output stays valid JSON. Record and field
 * numbers are written one-based, and absent values become null.
 */
#include "json_report.h"

#include <cstdio>

#include "field_names.h"
#include "messages.h"
#include "text_report.h"

namespace vell::cli {
namespace {

// The length of the well-formed UTF-8 sequence at s[i], or 0 when there is none.
std::size_t utf8Length(const std::string& s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  // The lead byte decides the length: F0–F4 give four bytes, E0–EF three, C2–DF two. C0, C1,
  // continuation bytes and F5 and above give 0; for example 0xC3 0xA9 gives 2.
  std::size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k)
    if ((b(i + k) & 0xC0) != 0x80) return 0;
  // Rejects overlong three-byte forms (E0 followed by less than A0) and UTF-16 surrogates (ED
  // followed by A0 or more).
  if (n == 3 && ((c == 0xE0 && b(i + 1) < 0xA0) || (c == 0xED && b(i + 1) >= 0xA0))) return 0;
  // Rejects overlong four-byte forms (F0 below 90) and code points above U+10FFFF (F4 followed by
  // 90 or more).
  if (n == 4 && ((c == 0xF0 && b(i + 1) < 0x90) || (c == 0xF4 && b(i + 1) >= 0x90))) return 0;
  return n;
}

// A JSON writer just big enough for this document: objects, arrays, strings, numbers, null.
class Json {
 public:
  // After an opening bracket, the first member inside gets no comma.
  void open(char bracket) {
    separate();
    text_ += bracket;
    first_ = true;
  }
  void close(char bracket) {
    text_ += bracket;
    // After a close, the next sibling value needs a comma.
    first_ = false;
  }
  void key(const char* name) {
    separate();
    string(name);
    text_ += ':';
    first_ = true;  // the value follows without a comma
  }
  void value(const std::string& s) {
    separate();
    string(s);
  }
  void value(std::uint64_t n) {
    separate();
    text_ += std::to_string(n);
  }
  void value(std::int64_t n) {
    separate();
    text_ += std::to_string(n);
  }
  void value(bool b) {
    separate();
    text_ += b ? "true" : "false";
  }
  void null() {
    separate();
    text_ += "null";
  }
  template <typename T>
  void field(const char* name, const T& v) {
    key(name);
    value(v);
  }
  std::string take() { return std::move(text_); }

 private:
  // Writes a comma before every value except the first in a container and the one right after a
  // key.
  void separate() {
    if (!first_) text_ += ',';
    first_ = false;
  }
  void string(const std::string& s) {
    text_ += '"';
    for (std::size_t i = 0; i < s.size(); ++i) {
      const char c = s[i];
      const auto u = static_cast<unsigned char>(c);
      if (u >= 0x80) {
        // A path is bytes: what is not UTF-8 becomes U+FFFD, so the document stays JSON.
        const std::size_t n = utf8Length(s, i);
        // An invalid byte is replaced on its own and the scan resumes at the next byte, so a lone
        // 0xE9 becomes one U+FFFD.
        if (n == 0) text_ += "\ufffd";
        else text_.append(s, i, n), i += n - 1;
      } else if (c == '"' || c == '\\') {
        text_ += '\\';
        text_ += c;
      } else if (u < 0x20) {
        char esc[8];
        std::snprintf(esc, sizeof esc, "\\u%04x", u);
        text_ += esc;
      } else {
        text_ += c;
      }
    }
    text_ += '"';
  }

  std::string text_;
  bool first_ = true;
};

const char* outcomeName(TableResult::Outcome o) {
  using O = TableResult::Outcome;
  switch (o) {
    case O::kVerified: return "verified";
    case O::kHealthy: return "healthy";
    case O::kLeftAlone: return "left-alone";
    case O::kRebuilt: return "rebuilt";
    case O::kCheckFailed: return "check-failed";
    case O::kRebuildFailed: return "rebuild-failed";
    case O::kNotParadox: return "not-paradox";
    case O::kNoTableFound: return "no-table-found";
    case O::kCancelled: return "cancelled";
  }
  // Reached only for a value outside the listed enumerators.
  return "unknown";
}

// A part of a finding as data: its phrase's key, the numbers the phrase uses, the name, and the
// English text; null when the finding has no such part.
void writeValue(Json& j, const char* key, const px::FindingValue& v) {
  j.key(key);
  if (v.empty()) {
    j.null();
    return;
  }
  j.open('{');
  j.field("phrase", px::phraseKey(v.phrase));
  j.key("numbers");
  j.open('[');
  // The mask tells which numbers the phrase uses: bit 1 is a, 2 is b and 4 is c, so a mask of 5
  // writes a, then c.
  const unsigned used = px::phraseNumbers(v.phrase);
  for (const auto& [bit, n] : {std::pair{1u, v.a}, std::pair{2u, v.b}, std::pair{4u, v.c}})
    if (used & bit) j.value(std::int64_t{n});
  j.close(']');
  j.key("name");
  if (v.name.empty()) j.null();
  else j.value(v.name);
  j.field("text", px::render(v, px::englishWords()));
  j.close('}');
}

void writeFinding(Json& j, const vell::LevelledFinding& lf, const FieldNames& names) {
  const px::Finding& f = lf.finding;
  j.open('{');
  j.field("kind", std::string(px::kindName(f.kind)));
  j.field("severity", std::string(f.severity == px::Severity::kDamage ? "damage" : "note"));
  j.field("level", std::uint64_t{lf.level});
  j.field("file", f.file);
  j.key("block");
  // Block 0 counts as no block and is written as null.
  if (f.block != 0) j.value(std::uint64_t{f.block});
  else j.null();
  j.key("offset");
  if (f.offset != px::kNoOffset) j.value(f.offset);
  else j.null();
  j.key("record");
  // Stored record and field numbers are zero-based and written from 1, so record 0 appears as 1; a
  // negative value means none.
  if (f.record >= 0) j.value(std::uint64_t(f.record) + 1);
  else j.null();
  j.key("field");
  if (f.field >= 0) j.value(std::uint64_t(f.field) + 1);
  else j.null();
  const std::string fieldName = names.of(f);
  j.key("fieldName");
  if (!fieldName.empty()) j.value(fieldName);
  else j.null();
  writeValue(j, "expected", f.expected);
  writeValue(j, "found", f.found);
  writeValue(j, "detail", f.detail);
  // "message" is the English description; "text" is the same finding in the operator's language,
  // through the translated catalogue words.
  j.field("message", px::describe(f, px::englishWords(), fieldName));
  j.field("text", describeFinding(f, fieldName));
  j.close('}');
}

void writeStrings(Json& j, const char* name, const std::vector<std::string>& list) {
  j.key(name);
  j.open('[');
  for (const std::string& s : list) j.value(s);
  j.close(']');
}

void writeTable(Json& j, const TableResult& r, const Options& o) {
  using O = TableResult::Outcome;
  j.open('{');
  j.field("path", r.target.path);
  j.field("outcome", std::string(outcomeName(r.outcome)));
  j.field("exit", std::uint64_t(r.exitBits));
  // Only these three outcomes lack a verdict; every other outcome, a failed rebuild included,
  // writes the verdict object.
  const bool checked = r.outcome != O::kCheckFailed && r.outcome != O::kNotParadox && r.outcome != O::kNoTableFound;
  j.key("error");
  // An error object is written for a failed check or a failed rebuild, its code as an unsigned
  // 16-bit value.
  if (r.outcome == O::kCheckFailed || r.outcome == O::kRebuildFailed) {
    j.open('{');
    j.field("code", std::uint64_t(static_cast<std::uint16_t>(r.failure.code)));
    j.field("message", r.failure.message());
    j.close('}');
  } else {
    j.null();
  }
  j.key("verdict");
  if (checked) {
    const vell::VerifyReport& v = r.verdict;
    j.open('{');
    j.field("level", std::uint64_t{v.level});
    j.field("records", v.records);
    j.field("recordsSetAside", v.recordsSetAside);
    j.key("problemTable");
    if (!v.problemTablePath.empty()) j.value(v.problemTablePath);
    else j.null();
    // interruptedRebuild is written only when the run writes nothing.
    if (o.dryRun) j.field("interruptedRebuild", v.interruptedRebuild);
    j.key("findings");
    j.open('[');
    // Names are decoded once per table and shared by all its findings.
    const FieldNames names(v);
    for (const vell::LevelledFinding& lf : v.findings) writeFinding(j, lf, names);
    j.close(']');
    j.close('}');
  } else {
    j.null();
  }
  j.key("rebuild");
  if (r.rebuild) {
    const vell::RebuildReport& b = *r.rebuild;
    j.open('{');
    j.field("folder", b.folder);
    j.field("recordsKept", b.recordsKept);
    j.field("keyViolations", b.keyViolations);
    j.field("problemRecords", b.problemRecords);
    j.field("recordsLost", b.recordsLost);
    // structureFrom is left out when empty, unlike the other absent values, which are written as
    // null.
    if (!b.structureFrom.empty()) j.field("structureFrom", b.structureFrom);
    writeStrings(j, "backupFiles", b.backupFiles);
    writeStrings(j, "keyViolationFiles", b.keyViolFiles);
    writeStrings(j, "problemFiles", b.problemFiles);
    j.close('}');
  } else {
    j.null();
  }
  j.close('}');
}

}  // namespace

std::string jsonReport(const Options& options, const std::vector<TableResult>& results, const RunSummary& s) {
  Json j;
  j.open('{');
  j.field("tool", std::string("vell"));
  j.field("version", std::string(MERVO_VERSION));
  // Every command other than rebuild is reported as verify.
  j.field("command", std::string(options.command == Command::kRebuild ? "rebuild" : "verify"));
  j.field("writeNothing", options.dryRun);
  j.key("tables");
  j.open('[');
  for (const TableResult& r : results) writeTable(j, r, options);
  j.close(']');
  j.key("summary");
  j.open('{');
  j.field("tables", s.tables);
  j.key("atLevel");
  j.open('[');
  for (std::uint64_t n : s.atLevel) j.value(n);
  j.close(']');
  j.field("failed", s.failed);
  j.field("notParadox", s.notParadox);
  j.field("rebuilt", s.rebuilt);
  j.field("recordsKept", s.recordsKept);
  j.field("recordsSetAside", s.setAside);
  j.field("recordsLost", s.lost);
  j.close('}');
  j.field("exit", std::uint64_t(s.exitBits));
  j.close('}');
  return j.take() + "\n";
}

}  // namespace vell::cli
