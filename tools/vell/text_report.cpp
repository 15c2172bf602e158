/*
 * Turns the results of a run into the lines a person reads: each table's verdict, what then
 * happened to it, and a closing count for the whole run, every message passed through tr so it
 * reads in the operator's language. printTable chooses by outcome: a dBASE file, a folder without
 * tables or a failed check gets a single line and no verdict, while any other outcome prints the
 * verdict (unless printVerdictOf already did) and then what the rebuild did. Failures go to the
 * error stream in the words of statusText: a summary, the code in hex and the library's own
 * detail. The quiet option keeps each table to its headline lines.
 */
#include "text_report.h"

#include <string>

#include "exit_status.h"
#include "field_names.h"
#include "messages.h"

namespace vell::cli {
namespace {

// Widens a count to the type that %llu expects, so the format stays correct wherever std::uint64_t
// is a different type of the same size.
unsigned long long ull(std::uint64_t n) { return static_cast<unsigned long long>(n); }

// Lists at most max findings, each with its level and field names; when more remain, a single line
// counts them instead. With max 3 and 5 findings this prints three lines, then "... and 2 more".
// With max 0 only that count line appears, and nothing at all when there are no findings.
void printFindings(const vell::VerifyReport& verdict, std::size_t max, std::FILE* out) {
  const std::vector<vell::LevelledFinding>& findings = verdict.findings;
  const FieldNames names(verdict);
  std::size_t shown = 0;
  for (const vell::LevelledFinding& lf : findings) {
    if (shown == max) {
      std::fprintf(out, tr("  ... and %zu more\n"), findings.size() - shown);
      break;
    }
    std::fprintf(out, "  [%u] %s\n", lf.level, describeFinding(lf.finding, names.of(lf.finding)).c_str());
    ++shown;
  }
}

// The headline (path, level with its meaning, record count) always prints; quiet stops there.
void printVerdict(const TableResult& r, const Options& o, std::FILE* out) {
  const vell::VerifyReport& v = r.verdict;
  std::fprintf(out, tr("%s: level %u (%s), %llu records\n"), r.target.path.c_str(), v.level, levelMeaning(v.level),
               ull(v.records));
  if (o.quiet) return;
  printFindings(v, o.maxFindings, out);
  // A dry run writes no problem list, so only the notice of a pending interrupted rebuild can
  // follow. Otherwise the problem list's path is shown, or else the note of why it could not be
  // written, and nothing when both are empty.
  if (o.dryRun) {
    if (v.interruptedRebuild)
      std::fprintf(out, "%s\n",
                   tr("  an interrupted rebuild waits to be finished or undone: the next run "
                      "without -n settles it"));
  } else if (!v.problemTablePath.empty()) {
    std::fprintf(out, tr("  problem list: %s\n"), v.problemTablePath.c_str());
  } else if (!v.problemTableNote.empty()) {  // neither: nothing to list
    std::fprintf(out, tr("  the problem list could not be written: %s\n"), v.problemTableNote.c_str());
  }
}

// Expects r.rebuild to hold a value; printTable calls this only for kRebuilt. Lost records join
// the headline only when nonzero, before the newline that closes it.
void printRebuild(const TableResult& r, const Options& o, std::FILE* out) {
  const vell::RebuildReport& b = *r.rebuild;
  std::fprintf(out, tr("%s: rebuilt: %llu records kept, %llu key violations, %llu problem records"),
               r.target.path.c_str(), ull(b.recordsKept), ull(b.keyViolations), ull(b.problemRecords));
  if (b.recordsLost > 0) std::fprintf(out, tr(", %llu records lost where the file was cut"), ull(b.recordsLost));
  std::fputc('\n', out);
  if (o.quiet) return;
  // A nonempty structureFrom names where the structure came from instead of the table's own
  // header.
  if (!b.structureFrom.empty())
    std::fprintf(out, tr("  structure from: %s (the table's own header could not be read)\n"), b.structureFrom.c_str());
  std::fprintf(out, tr("  rebuild folder: %s\n"), b.folder.c_str());
  for (const std::string& f : b.backupFiles) std::fprintf(out, tr("  backup: %s\n"), f.c_str());
  for (const std::string& f : b.keyViolFiles) std::fprintf(out, tr("  key violations: %s\n"), f.c_str());
  for (const std::string& f : b.problemFiles) std::fprintf(out, tr("  problem records: %s\n"), f.c_str());
}

}  // namespace

// The same message serves a dBASE file and a folder without tables; the returned bits are
// kExitFailed for the caller to use as the exit status.
int refuseNonTable(const Target& t, std::FILE* err) {
  std::fprintf(err, tr("vell: %s: not a Paradox table\n"), t.path.c_str());
  return kExitFailed;
}

namespace {

// What a status code says, in the operator's language.
const char* statusSummary(px::Code code) {
  using C = px::Code;
  // Each enumerator has its own case and there is no default, so a compiler's switch warning can
  // point out a code added later; a value outside the enumerators falls through to the generic
  // text below.
  switch (code) {
    case C::kOk: return tr("no error");
    case C::kOutOfMemory: return tr("out of memory");
    case C::kInternal: return tr("an internal fault of the library");
    case C::kEngineNotStarted: return tr("the engine is not started");
    case C::kConfigMissing: return tr("the configuration file is not there");
    case C::kConfigUnreadable: return tr("the configuration file cannot be read");
    case C::kConfigMalformed: return tr("the configuration file is malformed");
    case C::kInvalidHandle: return tr("an invalid handle");
    case C::kEndOfList: return tr("the end of the list");
    case C::kUnknownAlias: return tr("no such alias");
    case C::kDirectoryNotFound: return tr("no such directory");
    case C::kNotRepresentable: return tr("a name that code page 932 cannot hold");
    case C::kInvalidArgument: return tr("an invalid argument");
    case C::kEngineAlreadyStarted: return tr("the engine is already started");
    case C::kBufferTooSmall: return tr("a buffer too small");
    case C::kFileNotFound: return tr("the file is not there");
    case C::kFileUnreadable: return tr("the file cannot be read");
    case C::kFileWriteFailed: return tr("a write failed");
    case C::kFileSyncFailed: return tr("a write could not be made durable");
    case C::kFileRenameFailed: return tr("a rename failed");
    case C::kTableInUse: return tr("the table is in use");
    case C::kDirectoryUnwritable: return tr("the directory cannot be written");
    case C::kFileRemoveFailed: return tr("a file could not be removed");
    case C::kNotParadox: return tr("not a Paradox table");
    case C::kHeaderDamaged: return tr("the table's header is damaged");
    case C::kUnsupportedVersion: return tr("a version of the format that is not supported");
    case C::kUnsupportedFeature: return tr("a feature of the format that is not supported");
    case C::kFieldDescriptionsDamaged: return tr("the field descriptions are damaged");
    case C::kBlockDamaged: return tr("a block is damaged");
    case C::kRecordDamaged: return tr("a record is damaged");
    case C::kIndexDamaged: return tr("an index is damaged");
    case C::kMemoDamaged: return tr("the memo file is damaged");
    case C::kPasswordProtected: return tr("the table is password protected");
    case C::kKeyViolation: return tr("a key violation");
    case C::kStructureInvalid: return tr("a structure that cannot be written");
    case C::kUtilityNotAvailable: return tr("the table utility is not available");
    case C::kBadSession: return tr("no such session");
    case C::kReservedArgument: return tr("a reserved argument is not zero");
    case C::kBadTableType: return tr("not a table type the utility takes");
    case C::kBadDescriptor: return tr("the table descriptor is invalid");
    case C::kPathTooLong: return tr("the path is too long");
    case C::kBackupExists: return tr("the backup exists already");
    case C::kRebuildFailed: return tr("the rebuild failed");
    case C::kInterruptedRebuild: return tr("an earlier rebuild can be neither finished nor undone");
    case C::kNotRepairable: return tr("nothing is left to repair");
    case C::kTooManySessions: return tr("too many sessions");
  }
  return tr("an unknown error");
}

}  // namespace

std::string statusText(const px::Status& s) {
  char code[16];
  // The code as a dollar sign and at least four upper-case hex digits, so code 0x2302 becomes
  // "$2302"; 16 bytes leave room for the widest unsigned value and the terminator.
  std::snprintf(code, sizeof code, "$%04X", static_cast<unsigned>(s.code));
  std::string text = std::string(statusSummary(s.code)) + " (" + tr("error") + " " + code + ")";
  // The library's own account of what failed and where, on a line of its own: file names, offsets
  // and the system's message, in the words the library keeps.
  if (const std::string detail = s.message(); !detail.empty()) text += "\n  " + detail;
  return text;
}

// A public entry to printVerdict, so a caller can show the verdict before a rebuild runs and later
// call printTable with verdictShown set.
void printVerdictOf(const TableResult& r, const Options& o, std::FILE* out) { printVerdict(r, o, out); }

void printTable(const TableResult& r, const Options& o, std::FILE* out, std::FILE* err, bool verdictShown) {
  using O = TableResult::Outcome;
  const char* path = r.target.path.c_str();
  // Outcomes that have no verdict to show end here; a failed check goes to err with the status in
  // the operator's words.
  switch (r.outcome) {
    case O::kNotParadox: std::fprintf(out, tr("%s: not a Paradox table (a dBASE file): not checked\n"), path); return;
    case O::kNoTableFound: std::fprintf(err, tr("vell: %s: no Paradox table found\n"), path); return;
    case O::kCheckFailed:
      std::fprintf(err, tr("vell: %s: cannot check: %s\n"), path, statusText(r.failure).c_str());
      return;
    default: break;
  }
  if (!verdictShown) printVerdict(r, o, out);
  switch (r.outcome) {
    case O::kLeftAlone: std::fprintf(out, tr("%s: not repaired automatically\n"), path); break;
    case O::kRebuilt: printRebuild(r, o, out); break;
    // failure.ok() tells the two cancellations apart: an ok status means the rebuild was never
    // begun, and any failure means it was begun and then undone.
    case O::kCancelled:
      std::fprintf(out,
                   r.failure.ok() ? tr("%s: cancelled: the rebuild was not begun\n")
                                  : tr("%s: cancelled: the rebuild was undone; the table is as it was\n"),
                   path);
      break;
    case O::kRebuildFailed:
      // Flushing out first keeps the verdict lines above ahead of the error when both streams
      // reach the same terminal or file.
      std::fflush(out);
      std::fprintf(err, tr("vell: %s: rebuild failed: %s\n"), path, statusText(r.failure).c_str());
      break;
    default: break;
  }
}

// Levels are counted at indexes 0 to 4. The rebuilt and dBASE parts appear only when nonzero, and
// the record totals always close the line.
void printSummary(const RunSummary& s, std::FILE* out) {
  std::fprintf(out,
               tr("%llu tables: %llu at level 0, %llu at level 1, %llu at level 2, %llu at level 3, "
                  "%llu at level 4, %llu failed"),
               ull(s.tables), ull(s.atLevel[0]), ull(s.atLevel[1]), ull(s.atLevel[2]), ull(s.atLevel[3]),
               ull(s.atLevel[4]), ull(s.failed));
  if (s.rebuilt > 0) std::fprintf(out, tr("; %llu rebuilt"), ull(s.rebuilt));
  if (s.notParadox > 0) std::fprintf(out, tr("; %llu dBASE files not checked"), ull(s.notParadox));
  std::fprintf(out, tr("; records: %llu kept, %llu set aside, %llu lost\n"), ull(s.recordsKept), ull(s.setAside),
               ull(s.lost));
}

}  // namespace vell::cli
