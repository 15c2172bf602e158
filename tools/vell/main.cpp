// vell: verifies or rebuilds Paradox tables from a shell, one table or every table of a directory.
// It does what the window does, through the same library, for an operator without a desktop.
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "backup_commands.h"
#include "cancel_signal.h"
#include "command_line.h"
#include "exit_status.h"
#include "json_report.h"
#include "messages.h"
#include "paradox/file_io.h"
#include "progress.h"
#include "row_commands.h"
#include "run_summary.h"
#include "table_run.h"
#include "table_targets.h"
#include "text_report.h"

namespace vc = vell::cli;

namespace {

// Runs the targets on `jobs` threads and hands each result to `done` in the targets' order, on
// the calling thread, as soon as it and every one before it are finished.
template <typename Done>
void runInOrder(const std::vector<vc::Target>& targets, const vc::Options& o,
                const vc::RunShared& shared, Done done) {
  std::vector<std::optional<vc::TableResult>> results(targets.size());
  std::mutex mutex;
  std::condition_variable ready;
  std::size_t next = 0;
  auto worker = [&] {
    for (;;) {
      std::size_t i;
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (next == targets.size()) return;
        i = next++;
      }
      vc::TableResult r = vc::runTable(targets[i], o, shared, {});
      std::lock_guard<std::mutex> lock(mutex);
      results[i] = std::move(r);
      ready.notify_one();
    }
  };
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < std::min(o.jobs, targets.size()); ++t) threads.emplace_back(worker);
  for (std::size_t i = 0; i < targets.size(); ++i) {
    std::unique_lock<std::mutex> lock(mutex);
    ready.wait(lock, [&] { return results[i].has_value(); });
    vc::TableResult r = std::move(*results[i]);
    results[i].reset();
    lock.unlock();
    done(r);
  }
  for (std::thread& t : threads) t.join();
}

}  // namespace

int main(int argc, char** argv) {
  vc::initMessages();
  const vc::ParseResult parsed = vc::parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed.options) {
    std::fprintf(stderr, "vell: %s\n", parsed.error.c_str());
    std::fprintf(stderr, "%s\n", vc::tr("Try 'vell --help' for more information."));
    return vc::kExitUsage;
  }
  const vc::Options& o = *parsed.options;
  if (o.command == vc::Command::kHelp) {
    std::fputs(vc::usageText(), stdout);
    return vc::kExitOk;
  }
  if (o.command == vc::Command::kVersion) {
    std::printf("vell (Mervo Table Recovery) %s\n", MERVO_VERSION);
    return vc::kExitOk;
  }

  if (o.command == vc::Command::kRebuild) vc::catchCancelSignals();
  const std::vector<vc::Target> targets = vc::expandPaths(o.paths, o.recursive);
  if (o.command == vc::Command::kShow) return vc::showTables(targets, o);
  if (o.command == vc::Command::kExport) return vc::exportTables(targets, o);
  if (o.command == vc::Command::kRestore) return vc::restoreTables(targets, o);
  if (o.command == vc::Command::kPrune) return vc::pruneTables(targets, o);
  bool fromDirectory = targets.size() > 1;
  for (const vc::Target& t : targets) fromDirectory = fromDirectory || t.fromDirectory;

  vc::RunSummary summary;
  std::vector<vc::TableResult> kept;  // for the JSON document, written at the end
  auto report = [&](const vc::TableResult& r, bool verdictShown) {
    summary.add(r);
    if (o.json) {
      kept.push_back(r);
      return;
    }
    vc::printTable(r, o, stdout, stderr, verdictShown);
    std::fflush(stdout);
  };

  // Who else has files open, and for verifications the tables' directories, looked up once for
  // the run rather than once per table.
  vc::RunShared shared;
  shared.openFiles = vell::openFilesNow();
  const std::unique_ptr<px::FileSystem> listed = vell::listingOnce(px::FileSystem::posix());
  if (o.command == vc::Command::kVerify) shared.verifyFileSystem = listed.get();
  std::size_t tables = 0;
  for (const vc::Target& t : targets) tables += t.kind == vc::Target::Kind::kTable ? 1 : 0;
  if (o.command == vc::Command::kRebuild && tables > 1) {
    // Many tables: their rebuilds last together, a batch at a time, instead of a dozen syncs each.
    vc::runTables(targets, o, shared, [&](const vc::TableResult& r) { report(r, false); });
  } else if (o.jobs > 1) {
    runInOrder(targets, o, shared, [&](const vc::TableResult& r) { report(r, false); });
  } else {
    vc::ProgressLine progress(!o.json && isatty(STDERR_FILENO) == 1);
    for (const vc::Target& target : targets) {
      if (vc::cancelRequested().load()) break;  // no further table once a signal came
      const std::string label = px::baseName(target.path);
      bool verdictShown = false;
      const auto showVerdict = [&](const vc::TableResult& checked) {
        if (o.json) return;
        progress.clear();
        vc::printVerdictOf(checked, o, stdout);
        std::fflush(stdout);
        verdictShown = true;
      };
      vc::TableResult r = vc::runTable(
          target, o, shared, [&](double fraction, const char* phase) { progress.show(label, fraction, phase); }, showVerdict);
      progress.clear();
      report(r, verdictShown);
    }
  }
  // Cancelled after the table under way was done (a verification, or a swap already begun).
  if (vc::cancelRequested().load() && (summary.exitBits & vc::kExitCancelled) == 0) {
    if (!o.json) std::printf("%s\n", vc::tr("cancelled: the table under way was finished; the rest were not taken"));
    summary.exitBits |= vc::kExitCancelled;
  }
  if (o.json) std::fputs(vc::jsonReport(o, kept, summary).c_str(), stdout);
  else if (fromDirectory) vc::printSummary(summary, stdout);
  return summary.exitBits;
}
