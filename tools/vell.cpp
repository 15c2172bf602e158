// vell: verifies or rebuilds Paradox tables from a shell, one table or every table of a directory.
// It does what the window does, through the same library, for an operator without a desktop.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "codepage/codepage.h"
#include "paradox/file_io.h"
#include "vell32/messages.h"
#include "vell32/operations.h"

namespace {

// Exit codes, worst first: a script tests them.
enum Exit : int {
  kExitOk = 0,          // healthy (verify), or every rebuild kept every record
  kExitRepairable = 1,  // verify: damage a rebuild repairs; rebuild: records were set aside
  // A table at level 3 or 4; rebuildOne returns it without attempting a rebuild.
  kExitNotRepairable = 2,
  kExitFailed = 3,      // a table could not be checked, or a rebuild failed
  // Returned by main alone, before any table is taken, when parse yields no options.
  kExitUsage = 64,
};

// Printed to standard output for -h or --help and to standard error when the command line is
// refused.
constexpr char kUsage[] =
    "usage: vell verify  [options] PATH...\n"
    "       vell rebuild [options] PATH...\n"
    "\n"
    "PATH is a Paradox table (NAME.DB; the extension may be left out) or a directory, whose *.DB\n"
    "tables are all taken (not its subdirectories). Output is UTF-8.\n"
    "\n"
    "verify   checks each table and its companion files (.PX .MB .Xnn/.Ynn .XGn/.YGn .VAL) without\n"
    "         changing them, prints the verdict and findings, and writes the problem table\n"
    "         DIR/Recovery/TABLE.DB/verify/VERIFY.DB (not when DIR cannot be written).\n"
    "rebuild  rebuilds each table whose verdict is 1 or 2 (level 0 only with --force; 3 and 4 are\n"
    "         left alone). The original files are kept byte for byte, with the key violations\n"
    "         (KEYVIOL.DB) and the records that could not be placed (PROBLEM.DB), in a new folder\n"
    "         DIR/Recovery/TABLE.DB/rebuild-<UTC time>/; the rebuilt table replaces the original.\n"
    "\n"
    "options:\n"
    "  --findings N   print at most N findings per table (default 20; 0 = none)\n"
    "  --force        rebuild tables at level 0 too\n"
    "  -q, --quiet    print only one line per table\n"
    "  -h, --help     this text\n"
    "  --version      the version of vell\n"
    "\n"
    "verdict levels:\n"
    "  0 nothing wrong    1 a rebuild repairs it, keeping every record\n"
    "  2 a rebuild repairs it, setting some records aside\n"
    "  3 data is there, but no rebuild can repair it on its own    4 nothing left to repair\n"
    "\n"
    "exit status (the worst over all tables):\n"
    "  0  verify: every table healthy; rebuild: every table healthy or rebuilt with every record\n"
    "  1  verify: damage a rebuild repairs (level 1 or 2); rebuild: records were set aside\n"
    "  2  a table at level 3 or 4 (not repaired)\n"
    "  3  a table could not be checked (missing, unreadable, in use, not Paradox) or a rebuild failed\n"
    "  64 wrong usage\n";

// Filled by parse; each default holds when its option is absent.
struct Options {
  bool rebuild = false;
  bool force = false;
  bool quiet = false;
  std::size_t maxFindings = 20;
  std::vector<std::string> paths;
};

// Progress on long tables, only for a person watching a terminal.
class Progress {
 public:
  // Progress is drawn only when standard error is a terminal; otherwise callback returns an empty
  // function and redirected runs get no control sequences.
  explicit Progress(std::string label) : label_(std::move(label)), enabled_(isatty(STDERR_FILENO) == 1) {}
  ~Progress() {
    // Carriage return and erase-line clear a half-drawn progress line, so the next verdict on
    // standard output does not follow it on the same line.
    if (enabled_ && shown_) std::fprintf(stderr, "\r\033[K");
  }
  // The returned function captures this and phase, so it must not be called after this Progress is
  // destroyed; each caller keeps its Progress on the stack around the library call.
  vell::ProgressFn callback(const char* phase) {
    if (!enabled_) return {};
    return [this, phase](std::uint64_t done, std::uint64_t total) {
      // This also keeps a total of 0 from reaching the division below.
      if (total < 64) return;  // short tables finish before anyone could read it
      // Example: done 37 of total 200 gives 3700 / 200 = 18.
      const unsigned pct = static_cast<unsigned>(done * 100 / total);
      // last_ starts at 101, which no percentage reaches, so the first call always draws;
      // afterwards only a change of the whole percentage redraws.
      if (pct == last_) return;
      last_ = pct;
      shown_ = true;
      std::fprintf(stderr, "\r\033[K%s: %s %u%%", label_.c_str(), phase, pct);
      std::fflush(stderr);
    };
  }

 private:
  std::string label_;
  bool enabled_;
  bool shown_ = false;
  unsigned last_ = 101;
};

std::string statusLine(const px::Status& s) {
  char code[16];
  // The code is shown as four upper-case hex digits after a dollar sign, e.g. 42 becomes $002A,
  // and it is appended to the message with the error label.
  std::snprintf(code, sizeof code, "$%04X", static_cast<unsigned>(s.code));
  return s.message() + " (エラー " + code + ")";
}

// Tables named on the command line, as native paths; directories give their *.DB files, sorted.
bool expand(const std::string& arg, std::vector<std::string>& tables) {
  // If listTableFiles accepts arg as a directory, each name is joined to it with one slash, and
  // none is added when arg already ends in one. Otherwise arg itself is taken as a table and the
  // library later decides whether it exists.
  std::vector<std::string> names;
  if (vell::listTableFiles(px::FileSystem::posix(), arg, names).ok()) {
    for (const std::string& n : names) tables.push_back(arg + (arg.back() == '/' ? "" : "/") + n);
    return true;
  }
  tables.push_back(arg);
  return true;
}

void printFindings(const std::vector<vell::LevelledFinding>& findings, std::size_t max) {
  std::size_t shown = 0;
  for (const vell::LevelledFinding& lf : findings) {
    // The limit is tested before each line: with max 20 and 25 findings, 20 lines print, then a
    // line counting the remaining 5; with max 0 only that count line appears, and no findings
    // print nothing.
    if (shown == max) {
      std::printf("  ... ほか %zu 件\n", findings.size() - shown);
      break;
    }
    std::printf("  [%u] %s: %s\n", lf.level, lf.finding.file.c_str(),
                vell::describeInJapanese(lf.finding, "").c_str());
    ++shown;
  }
}

// Maps the report's level to an exit code: 0 gives kExitOk, 1 and 2 give kExitRepairable, and
// higher gives kExitNotRepairable. kExitFailed comes back when the library could not check the
// table. report stays filled for the caller, which rebuildOne reads.
int verifyOne(const std::string& path, const std::string& cp932, const Options& o, vell::VerifyReport& report,
              bool printVerdict) {
  Progress progress(px::baseName(path));
  vell::VerifyRequest request;
  request.progress = progress.callback("検査中");
  const px::Status s = vell::verifyTable(cp932.c_str(), request, report);
  if (!s.ok()) {
    std::printf("%s: 検査できません: %s\n", path.c_str(), statusLine(s).c_str());
    return kExitFailed;
  }
  if (printVerdict) {
    std::printf("%s: レベル %u %s (%llu 件のレコード)\n", path.c_str(), report.level,
                vell::japaneseLevel(report.level), static_cast<unsigned long long>(report.records));
    if (!o.quiet) {
      printFindings(report.findings, o.maxFindings);
      // An empty path means the problem table was not written; problemTableNote then carries the
      // reason.
      if (!report.problemTablePath.empty())
        std::printf("  問題一覧: %s\n", report.problemTablePath.c_str());
      else
        std::printf("  問題一覧は書けませんでした: %s\n", report.problemTableNote.c_str());
    }
  }
  if (report.level == 0) return kExitOk;
  return report.level <= 2 ? kExitRepairable : kExitNotRepairable;
}

// Verifies first with the verdict printed. Failed and not-repairable verdicts are returned without
// touching the table, so only levels 1 and 2, or 0 with --force, reach rebuildTable.
int rebuildOne(const std::string& path, const std::string& cp932, const Options& o) {
  vell::VerifyReport verdict;
  const int checked = verifyOne(path, cp932, o, verdict, true);
  if (checked == kExitFailed || checked == kExitNotRepairable) {
    if (checked == kExitNotRepairable) std::printf("%s: 自動では修復しません\n", path.c_str());
    return checked;
  }
  if (verdict.level == 0 && !o.force) return kExitOk;
  // A new Progress resets the last percentage, so rebuilding shows its own count from 0 instead of
  // continuing verification's.
  Progress progress(px::baseName(path));
  vell::RebuildRequest request;
  request.progress = progress.callback("再構築中");
  vell::RebuildReport report;
  const px::Status s = vell::rebuildTable(cp932.c_str(), std::string("Rebuild.DB"), request, report);
  if (!s.ok()) {
    std::printf("%s: 再構築に失敗しました: %s\n", path.c_str(), statusLine(s).c_str());
    return kExitFailed;
  }
  std::printf("%s: 再構築しました: %llu 件を保持、キー違反 %llu 件、問題レコード %llu 件", path.c_str(),
              static_cast<unsigned long long>(report.recordsKept),
              static_cast<unsigned long long>(report.keyViolations),
              static_cast<unsigned long long>(report.problemRecords));
  // Records lost are added to the same summary line only when there are any; the newline below
  // ends it either way.
  if (report.recordsLost > 0)
    std::printf("、ファイルの切断で失われたレコード %llu 件", static_cast<unsigned long long>(report.recordsLost));
  std::printf("\n");
  if (!o.quiet) {
    std::printf("  再構築フォルダー: %s\n", report.folder.c_str());
    for (const std::string& f : report.backupFiles) std::printf("  バックアップ: %s\n", f.c_str());
    for (const std::string& f : report.keyViolFiles) std::printf("  キー違反: %s\n", f.c_str());
    for (const std::string& f : report.problemFiles) std::printf("  問題レコード: %s\n", f.c_str());
  }
  // Any key violation, problem record or lost record makes the result kExitRepairable; e.g. 0 + 3
  // + 0 gives 1. A rebuild that set nothing aside gives kExitOk.
  const bool setAside = report.keyViolations + report.problemRecords + report.recordsLost > 0;
  return setAside ? kExitRepairable : kExitOk;
}

// Help and version are handled only as the first word, printing and exiting with 0 from here.
// nullopt means usage: an unknown command or option, a bad --findings value, or no path.
std::optional<Options> parse(int argc, char** argv) {
  Options o;
  if (argc < 2) return std::nullopt;
  const std::string command = argv[1];
  if (command == "-h" || command == "--help") {
    std::fputs(kUsage, stdout);
    std::exit(kExitOk);
  }
  if (command == "--version") {
    std::printf("vell (Mervo Table Recovery) %s\n", MERVO_VERSION);
    std::exit(kExitOk);
  }
  if (command == "rebuild") o.rebuild = true;
  else if (command != "verify") return std::nullopt;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      std::exit(kExitOk);
    } else if (a == "-q" || a == "--quiet") {
      o.quiet = true;
    } else if (a == "--force") {
      o.force = true;
    } else if (a == "--findings" && i + 1 < argc) {
      char* end = nullptr;
      const unsigned long n = std::strtoul(argv[++i], &end, 10);
      // Trailing characters after the digits, as in 5x, reject the whole command line.
      if (end == nullptr || *end != '\0') return std::nullopt;
      o.maxFindings = n;
    } else if (a == "--") {
      // After --, every word is a path, even one that starts with '-'.
      for (++i; i < argc; ++i) o.paths.emplace_back(argv[i]);
    } else if (!a.empty() && a[0] == '-') {
      return std::nullopt;
    } else {
      o.paths.push_back(a);
    }
  }
  if (o.paths.empty()) return std::nullopt;
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Options> options = parse(argc, argv);
  if (!options) {
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }
  std::vector<std::string> tables;
  // Every path is expanded before the first table is checked, so all directory listings happen up
  // front.
  for (const std::string& p : options->paths) expand(p, tables);
  // The codes grow with severity, so std::max keeps the worst; e.g. a healthy table (0) and one
  // that failed (3) give 3.
  int worst = kExitOk;
  for (const std::string& table : tables) {
    // The library takes code-page-932 paths, as the window gives them.
    const std::optional<std::string> cp932 = codepage::utf8ToCp932(table);
    int result;
    // A path with a character outside code page 932 counts as a failed table, and the remaining
    // tables are still processed.
    if (!cp932) {
      std::printf("%s: 検査できません: パスをコードページ932で表せません\n", table.c_str());
      result = kExitFailed;
    } else if (options->rebuild) {
      result = rebuildOne(table, *cp932, *options);
    } else {
      vell::VerifyReport report;
      result = verifyOne(table, *cp932, *options, report, true);
    }
    worst = std::max(worst, result);
    // Flushed after each table, so its lines are out before the next table's progress appears on
    // standard error, even when standard output is a pipe.
    std::fflush(stdout);
  }
  return worst;
}
