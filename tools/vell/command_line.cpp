/*
 * Turns vell's argument words into Options, or into a one-line reason they are wrong, and supplies
 * the help text. parseCommandLine reads the command word, then each option or path in turn, taking
 * a value either after '=' or as the next word. Only after every word has been read does it check
 * which options fit which command. Messages pass through tr, and refuse puts the offending word
 * into the translated text. Help returns at once, so none of the later checks apply to it.
 */
#include "command_line.h"

#include "messages.h"

#include <cerrno>
#include <cstdlib>

namespace vell::cli {
namespace {

// Only text starting with a digit is accepted, so a sign, a space or empty text never reaches
// strtoull. errno is cleared first so that only an overflow from this call (ERANGE) is refused.
// Example: "12" gives 12, while "12k" fails on *end.
bool parseCount(const std::string& text, std::size_t& out) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long n = std::strtoull(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return false;
  out = static_cast<std::size_t>(n);
  return true;
}

ParseResult refuse(const char* why) { return ParseResult{std::nullopt, tr(why)}; }

// A translated message with one word of the command line in it.
ParseResult refuse(const char* format, const std::string& word) {
  // Only the first %s is replaced, with the word as it stands, so a '%' in the word is never read
  // as a format. A message without %s is returned unchanged.
  const std::string f = tr(format);
  const std::size_t at = f.find("%s");
  return ParseResult{std::nullopt, at == std::string::npos ? f : f.substr(0, at) + word + f.substr(at + 2)};
}

}  // namespace

const char* usageText() {
  // The whole help is one string passed through tr.
  return tr(
      "usage: vell verify  [options] PATH...\n"
      "       vell rebuild [options] PATH...\n"
      "       vell rebuild TABLE --structure-from OTHER.DB\n"
      "       vell show    TABLE...\n"
      "       vell export  TABLE... --to FILE.csv|FILE.sql|FILE.sqlite\n"
      "       vell restore TABLE [--rebuild FOLDER]\n"
      "       vell prune   PATH... --keep N\n"
      "       vell --version | --help\n"
      "\n"
      "PATH is a Paradox table (NAME.DB; the extension may be left out) or a directory, whose *.DB\n"
      "tables are all taken (its subdirectories too with -r, never a Recovery folder). Output is UTF-8.\n"
      "\n"
      "verify   checks each table and its companion files (.PX .MB .Xnn/.Ynn .XGn/.YGn .VAL) without\n"
      "         changing them, prints the verdict and findings, and writes the problem table\n"
      "         DIR/Recovery/TABLE.DB/verify/VERIFY.DB when it found anything (not when DIR cannot be\n"
      "         written, not with -n).\n"
      "rebuild  rebuilds each table whose verdict is 1 or 2 (level 0 only with --force; 3 and 4 are\n"
      "         left alone). The original files are kept byte for byte, with the key violations\n"
      "         (KEYVIOL.DB) and the records that could not be placed (PROBLEM.DB), in a new folder\n"
      "         DIR/Recovery/TABLE.DB/rebuild-<UTC time>/; the rebuilt table replaces the original.\n"
      "show     prints each table's structure and every record, memos whole, decoded with the table's\n"
      "         code page: the operator's tables and the side tables (VERIFY.DB, KEYVIOL.DB, PROBLEM.DB).\n"
      "export   writes every record: CSV (one table; text quoted, blank values empty, Bytes and binary\n"
      "         blobs in hexadecimal), SQL text or an SQLite database (one SQL table per table, with\n"
      "         its primary key). An existing file is never replaced.\n"
      "         show and export read a damaged table as a rebuild would: the records it keeps; those it\n"
      "         would set aside are left out and named (exit status 2; --deleted adds them, marked).\n"
      "restore  puts the backup of a rebuild (the newest, or --rebuild FOLDER) back in place of the\n"
      "         table, crash-safely; the files it replaces are kept in a new rebuild folder, so that\n"
      "         `vell restore` again undoes the restore.\n"
      "prune    removes each table's rebuild folders older than the newest N (the newest is never\n"
      "         removed).\n"
      "\n"
      "options:\n"
      "  --findings N   print at most N findings per table (default 20; 0 = none)\n"
      "  --force        rebuild tables at level 0 too\n"
      "  --structure-from OTHER.DB\n"
      "                 rebuild one table whose own header cannot be read with the field definitions\n"
      "                 of another table (an older backup of it, or an empty table of the same\n"
      "                 structure); refused when they do not fit its blocks and rows\n"
      "  --ignore-lock-files\n"
      "                 rebuild or restore even where nobody can tell whether the application's lock files\n"
      "                 (PDOXUSRS.LCK, PARADOX.LCK, TABLE.LCK, PDOXUSRS.NET) are held; say so only\n"
      "                 once the application is closed. Lock files seen held, and other processes\n"
      "                 with the table open, still stop the rebuild\n"
      "  -n             verify only: write nothing at all (no problem table; an interrupted rebuild\n"
      "                 is reported, not finished or undone)\n"
      "  -r             take the tables of subdirectories too\n"
      "  -j N           check N tables at a time (output stays in table order)\n"
      "  --json         print one JSON document for the whole run instead of text\n"
      "  --to FILE      export: the file to write; its extension says the format\n"
      "  --deleted      show, export: add the rows no longer live but still on disk (after a block's\n"
      "                 rows, in free blocks, in blocks no chain reaches), marked as such; export\n"
      "                 then adds the columns _deleted and _place, and SQL tables have no primary key\n"
      "                 (old rows may repeat keys). A rebuild never puts such rows back.\n"
      "  -q, --quiet    print only one line per table\n"
      "  -h, --help     this text\n"
      "  --version      the version of vell\n"
      "Options take their value as the next word or after '=' (--findings=5).\n"
      "\n"
      "verdict levels:\n"
      "  0 nothing wrong    1 a rebuild repairs it, keeping every record\n"
      "  2 a rebuild repairs it, setting some records aside (or the evidence says some are gone)\n"
      "  3 data is there, but no rebuild can repair it on its own    4 nothing left to repair\n"
      "\n"
      "exit status: the sum of these bits over all tables\n"
      "  0   every table healthy (verify), or healthy or rebuilt keeping every record (rebuild)\n"
      "  1   damage found that a rebuild repairs (verify), or damage repaired (rebuild)\n"
      "  2   records would be set aside (verify) or were set aside or found lost (rebuild)\n"
      "  4   damage left unrepaired: a table at level 3 or 4, or one whose rebuild failed\n"
      "  8   a table could not be checked (missing, unreadable, in use, not Paradox), a rebuild\n"
      "      failed, or no table was found\n"
      "  16  wrong usage\n"
      "  32  cancelled by SIGINT (Ctrl-C) or SIGTERM: the rebuild under way stopped before its swap\n"
      "      and was undone (a swap already begun is finished); no further table was taken\n"
      "Verdicts go to standard output; errors and progress to standard error.\n");
}

ParseResult parseCommandLine(const std::vector<std::string>& args) {
  Options o;
  // Without a command word there is nothing to parse, so the refusal names the accepted commands.
  if (args.empty()) return refuse("no command given (verify, rebuild, show, export, restore or prune)");
  const std::string& command = args[0];
  // Help and version are recognised here only as the first word; a later --version falls through
  // to "unknown option".
  if (command == "-h" || command == "--help") {
    o.command = Command::kHelp;
    return ParseResult{o, {}};
  }
  if (command == "--version") {
    o.command = Command::kVersion;
    return ParseResult{o, {}};
  }
  if (command == "verify") o.command = Command::kVerify;
  else if (command == "rebuild") o.command = Command::kRebuild;
  else if (command == "show") o.command = Command::kShow;
  else if (command == "export") o.command = Command::kExport;
  else if (command == "restore") o.command = Command::kRestore;
  else if (command == "prune") o.command = Command::kPrune;
  else return refuse("unknown command '%s' (verify, rebuild, show, export, restore or prune)", command);

  for (std::size_t i = 1; i < args.size(); ++i) {
    std::string arg = args[i];
    // Every word after -- becomes a path unchanged, even one starting with '-'.
    if (arg == "--") {
      o.paths.insert(o.paths.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    }
    // A word not starting with '-', and a lone "-", is a path.
    if (arg.empty() || arg[0] != '-' || arg == "-") {
      o.paths.push_back(arg);
      continue;
    }
    // --name=value, or the value as the next word for the options that take one.
    std::optional<std::string> inlineValue;
    // Only long options are split at '=': "--findings=5" gives arg "--findings" and value "5".
    // "-j=3" stays whole and is refused as an unknown option.
    if (arg.rfind("--", 0) == 0) {
      if (const std::size_t eq = arg.find('='); eq != std::string::npos) {
        inlineValue = arg.substr(eq + 1);
        arg.resize(eq);
      }
    }
    // Prefers the value after '='. Otherwise it takes the next word by advancing i, so the loop
    // skips that word; a following word starting with '-' is still taken as the value. It returns
    // false only at the end of the words.
    auto value = [&](std::string& out) -> bool {
      if (inlineValue) out = *inlineValue;
      else if (i + 1 < args.size()) out = args[++i];
      else return false;
      return true;
    };
    // Refuses a value given to a switch, e.g. "--quiet=yes"; -n and -r are set directly, because
    // short words are never split at '='.
    auto flag = [&](bool& out) -> std::optional<ParseResult> {
      if (inlineValue) return refuse("option '%s' takes no value", arg);
      out = true;
      return std::nullopt;
    };
    std::optional<ParseResult> refused;
    // Help given after other words wins over any error that later words or the checks below would
    // raise.
    if (arg == "-h" || arg == "--help") {
      o.command = Command::kHelp;
      return ParseResult{o, {}};
    } else if (arg == "-q" || arg == "--quiet") {
      refused = flag(o.quiet);
    } else if (arg == "--force") {
      refused = flag(o.force);
    } else if (arg == "--ignore-lock-files") {
      refused = flag(o.ignoreLockFiles);
    } else if (arg == "-n") {
      o.dryRun = true;
    } else if (arg == "-r") {
      o.recursive = true;
    } else if (arg == "--deleted") {
      refused = flag(o.deleted);
    } else if (arg == "--json") {
      refused = flag(o.json);
    } else if (arg == "--to") {
      // An empty value, as in "--to=", is refused like a missing one.
      if (!value(o.exportTo) || o.exportTo.empty()) return refuse("option '%s' needs a file name", arg);
    } else if (arg == "--structure-from") {
      if (!value(o.structureFrom) || o.structureFrom.empty()) return refuse("option '%s' needs a table", arg);
    } else if (arg == "--rebuild") {
      if (!value(o.fromRebuild) || o.fromRebuild.empty()) return refuse("option '%s' needs a folder", arg);
    } else if (arg == "--findings" || arg == "-j" || arg == "--keep") {
      std::string text;
      std::size_t n = 0;
      if (!value(text)) return refuse("option '%s' needs a number", arg);
      // The error shows the value too, e.g. "--findings=abc", so the operator sees which word was
      // wrong.
      if (!parseCount(text, n)) return refuse("option '%s' needs a number", arg + "=" + text);
      if (arg == "-j") {
        if (n == 0) return refuse("option '-j' needs at least 1");
        o.jobs = n;
      } else if (arg == "--keep") {
        // prune needs a positive count, because the newest rebuild folder is never removed.
        if (n == 0) return refuse("option '--keep' needs at least 1: the newest rebuild is always kept");
        o.keep = n;
      } else {
        // --findings accepts 0, which prints no finding lines.
        o.maxFindings = n;
      }
    } else {
      return refuse("unknown option '%s'", arg);
    }
    if (refused) return *refused;
  }
  // The cross-checks run after all words, so options may come in any order; when several apply,
  // only the first one in this sequence is reported.
  if (o.dryRun && o.command == Command::kRebuild) return refuse("option '-n' is for verify only");
  if (o.paths.empty()) return refuse("no table or directory given");
  if (o.command == Command::kExport && o.exportTo.empty()) return refuse("export needs --to FILE");
  if (o.command != Command::kExport && !o.exportTo.empty()) return refuse("option '--to' is for export only");
  // keep is optional so that a missing --keep is distinguished from any number given.
  if (o.command == Command::kPrune && !o.keep) return refuse("prune needs --keep N");
  if (o.deleted && o.command != Command::kShow && o.command != Command::kExport)
    return refuse("option '--deleted' is for show and export only");
  if (o.command != Command::kPrune && o.keep) return refuse("option '--keep' is for prune only");
  if (o.command != Command::kRestore && !o.fromRebuild.empty()) return refuse("option '--rebuild' is for restore only");
  if (!o.structureFrom.empty() && o.command != Command::kRebuild)
    return refuse("option '--structure-from' is for rebuild only");
  // --structure-from takes exactly one path, since the structure is borrowed for one table.
  if (!o.structureFrom.empty() && o.paths.size() != 1)
    return refuse("option '--structure-from' takes one table to rebuild");
  return ParseResult{o, {}};
}

}  // namespace vell::cli
