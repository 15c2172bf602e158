// The command line of vell: a command, its options (`--name value` or `--name=value`), paths.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace vell::cli {

enum class Command { kVerify, kRebuild, kShow, kExport, kRestore, kPrune, kHelp, kVersion };

struct Options {
  Command command = Command::kHelp;
  bool force = false;            // rebuild: tables at level 0 too
  bool ignoreLockFiles = false;  // rebuild: lock files nobody can tell held or stale are stale
  bool quiet = false;            // one line per table
  bool dryRun = false;           // verify -n: write nothing at all
  bool json = false;             // one JSON document on standard output instead of text
  bool recursive = false;        // -r: tables in subdirectories too
  bool deleted = false;          // show, export: the rows no longer live but still on disk too
  std::size_t jobs = 1;          // -j: tables checked at the same time
  std::size_t maxFindings = 20;
  std::string exportTo;             // export --to FILE
  std::string fromRebuild;          // restore --rebuild FOLDER
  std::string structureFrom;        // rebuild --structure-from OTHER.DB
  std::optional<std::size_t> keep;  // prune --keep N
  std::vector<std::string> paths;
};

// What parsing gave: the options, or the one-line reason the command line is wrong.
struct ParseResult {
  std::optional<Options> options;
  std::string error;  // "unknown option '--frob'"; empty when options is set
};

ParseResult parseCommandLine(const std::vector<std::string>& args);

// The text of `vell --help`.
const char* usageText();

}  // namespace vell::cli
