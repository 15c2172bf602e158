/*
 * Implements the show and export commands. Each table target is opened through TableRows.
 * rowSourceOf then runs a check that asks to write nothing, to decide whether the records come
 * from the chain or from a rebuild's kept runs. forEachRow streams the decoded rows either to
 * standard output or to an ExportWriter. Export opens one writer for the whole run, calls
 * beginTable, then row for each record, then endTable for each table, and calls finish once at the
 * end. The exit bits of every table are ORed together, so a failure or left-out records in one
 * table survive the success of a later one.
 */
#include "row_commands.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "exit_status.h"
#include "export_writers.h"
#include "field_names.h"
#include "messages.h"
#include "table_rows.h"
#include "text_report.h"
#include "vell32/operations.h"

namespace vell::cli {
namespace {

// Casts to unsigned long long so the argument matches the %llu conversions below, whatever type
// std::uint64_t is on the platform.
unsigned long long ull(std::uint64_t n) { return static_cast<unsigned long long>(n); }

// Renders one cell for the show listing. Blanks become a translated marker, and reals use %.15g so
// 0.1 prints as 0.1. Each memo newline is followed by six spaces, and a binary value is shown only
// by its byte count.
std::string shown(const Cell& c) {
  switch (c.kind) {
    case Cell::Kind::kBlank: return tr("(blank)");
    case Cell::Kind::kInteger: return std::to_string(c.integer);
    case Cell::Kind::kReal: {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.15g", c.real);
      return buf;
    }
    case Cell::Kind::kLogical: return c.logical ? tr("true") : tr("false");
    case Cell::Kind::kText: {
      std::string out;  // continuation lines of a memo indented under its field
      for (char ch : c.text) out += ch == '\n' ? std::string("\n      ") : std::string(1, ch);
      return out;
    }
    case Cell::Kind::kBinary: {
      char buf[64];
      // The translated text is used as the format string, so it must keep exactly one %zu.
      std::snprintf(buf, sizeof buf, tr("(%zu bytes)"), c.text.size());
      return buf;
    }
  }
  // Reached only if kind holds a value outside the enumeration, giving an empty string.
  return {};
}

// Which rows of a table are its records: on a damaged table those a rebuild keeps, as the
// verdict (taken without writing anything) gives them, never what a cut or looping chain happens
// to reach. What is left out, and why, goes to standard error; `leftOut` counts it.
struct RowSource {
  std::optional<TableRows::Salvaged> salvaged;  // none: the chain's rows are the records
  std::uint64_t leftOut = 0;
  // Null when the chain's rows are the records; forEachRow takes this pointer as its salvaged
  // argument.
  const TableRows::Salvaged* rows() const { return salvaged ? &*salvaged : nullptr; }
};

// On a failed check or a level-0 verdict the returned source has no salvaged rows, so the caller
// reads the chain; only a non-zero level switches reading to the rebuild's kept and set-aside
// runs.
RowSource rowSourceOf(const std::string& path) {
  vell::VerifyRequest check;
  check.writeNothing = true;
  check.listKeptRecords = true;
  vell::VerifyReport verdict;
  RowSource source;
  if (const px::Status s = vell::verifyTableAt(path, check, verdict); !s.ok()) {
    std::fprintf(stderr, tr("vell: %s: cannot be verified (%s): the records the table's chain reaches are read\n"),
                 path.c_str(), statusText(s).c_str());
    return source;
  }
  // The warning is only printed; reading still goes on with whatever verdict came back.
  if (verdict.interruptedRebuild)
    std::fprintf(stderr, tr("vell: %s: an interrupted rebuild waits to be finished or undone: run vell verify "
                            "without -n first\n"),
                 path.c_str());
  if (verdict.level == 0) return source;
  // The runs are moved out of the verdict; after this line only its counts and findings are read.
  source.salvaged = TableRows::Salvaged{std::move(verdict.keptRecords), std::move(verdict.setAsideRecords)};
  source.leftOut = verdict.recordsSetAside;
  // Lost records are subtracted from the printed set-aside figure, while leftOut keeps the whole
  // count: with 7 set aside and 2 lost, leftOut is 7 and the message says 5 set aside and 2 lost.
  const std::uint64_t setAside = verdict.recordsSetAside - verdict.recordsLost;
  if (source.leftOut == 0)
    std::fprintf(stderr, tr("vell: %s: level %u: the records a rebuild keeps are read, every one of them\n"),
                 path.c_str(), verdict.level);
  else
    std::fprintf(stderr,
                 tr("vell: %s: level %u: the records a rebuild keeps are read; %llu set aside and %llu lost are "
                    "left out\n"),
                 path.c_str(), verdict.level, ull(setAside), ull(verdict.recordsLost));
  // Findings of level 2 or higher are listed, each described with the field name FieldNames gives
  // for it.
  const FieldNames names(verdict);
  for (const vell::LevelledFinding& lf : verdict.findings)
    if (lf.level >= 2) std::fprintf(stderr, "  [%u] %s\n", lf.level, describeFinding(lf.finding, names.of(lf.finding)).c_str());
  return source;
}

// Format for a non-live place, taking a block number, then a slot number; kLive yields an empty
// format, so placeOf then gives an empty string.
const char* placeText(const TableRows::Place& p) {
  using K = TableRows::Place::Kind;
  switch (p.kind) {
    case K::kSetAside: return tr("set aside by a rebuild: block %u, slot %u");
    case K::kAfterRows: return tr("deleted: after the rows of block %u, slot %u");
    case K::kFreeBlock: return tr("deleted: free block %u, slot %u");
    case K::kUnreachedBlock: return tr("deleted: block %u, which no chain reaches, slot %u");
    case K::kLive: break;
  }
  return "";
}

std::string placeOf(const TableRows::Place& p) {
  char buf[256];
  // Slots are 0-based in Place but shown 1-based: block 3, slot 0 prints as block 3, slot 1.
  std::snprintf(buf, sizeof buf, placeText(p), p.block, p.slot + 1);
  return buf;
}

int cannotExport(const px::Status& s) {
  std::fprintf(stderr, tr("vell: cannot export: %s\n"), statusText(s).c_str());
  return kExitFailed;
}

// Both helpers print to standard error and return kExitFailed, so callers can OR the result into
// their bits.
int cannotRead(const std::string& path, const px::Status& s) {
  std::fprintf(stderr, tr("vell: %s: cannot read: %s\n"), path.c_str(), statusText(s).c_str());
  return kExitFailed;
}

// The table is opened before the check, so an unreadable file fails without one; the check's
// result only chooses the rows and the exit value.
int showOne(const std::string& path, bool deleted) {
  TableRows rows;
  if (px::Status s = TableRows::open(path, rows); !s.ok()) return cannotRead(path, s);
  const RowSource source = rowSourceOf(path);
  std::printf(tr("%s: %llu records in the header, %zu fields, code page %u\n"), path.c_str(),
              ull(rows.headerRecordCount()), rows.columns().size(), rows.codePage());
  for (std::size_t i = 0; i < rows.columns().size(); ++i) {
    const Column& c = rows.columns()[i];
    // No size is printed for 'D' fields or for a zero size byte; key columns get a translated
    // suffix.
    std::printf("  %3zu %-24s %c%-4s%s\n", i + 1, c.name.c_str(), c.typeLetter,
                c.size > 0 && c.typeLetter != 'D' ? std::to_string(c.size).c_str() : "", c.key ? tr(" key") : "");
  }
  std::uint64_t n = 0;
  const px::Status s = rows.forEachRow(
      [&](const std::vector<Cell>& row, const TableRows::Place& place) {
        // Only live rows are numbered, from 1 in the order given; deleted and set-aside rows are
        // labelled by their place instead.
        if (place.kind == TableRows::Place::Kind::kLive) std::printf(tr("record %llu:\n"), ull(++n));
        else std::printf(tr("record (%s):\n"), placeOf(place).c_str());
        for (std::size_t i = 0; i < row.size(); ++i)
          std::printf("    %s: %s\n", rows.columns()[i].name.c_str(), shown(row[i]).c_str());
        return true;
      },
      [&](std::uint64_t record, std::size_t column, const std::string& why) {
        // This record number is forEachRow's own count, which also counts deleted rows, so it can
        // differ from the "record n" numbering above.
        std::fprintf(stderr, tr("vell: %s: record %llu, field %s: %s\n"), path.c_str(), ull(record),
                     rows.columns()[column].name.c_str(), why.c_str());
      },
      deleted, source.rows());
  if (!s.ok()) return cannotRead(path, s);
  // A readable table still exits with kExitSetAside when the verdict left records out of what was
  // shown.
  return source.leftOut > 0 ? kExitSetAside : kExitOk;
}

}  // namespace

// Non-table targets are refused and their bits kept, but the run goes on; stdout is flushed after
// each table so its listing is out before later messages on standard error.
int showTables(const std::vector<Target>& targets, const Options& o) {
  int bits = kExitOk;
  for (const Target& t : targets) {
    if (t.kind != Target::Kind::kTable) {
      bits |= refuseNonTable(t, stderr);
      continue;
    }
    bits |= showOne(t.path, o.deleted);
    std::fflush(stdout);
  }
  return bits;
}

// The format and the one-table rule for CSV are checked before ExportWriter::create is called, so
// a usage error returns before any writer exists.
int exportTables(const std::vector<Target>& targets, const Options& o) {
  ExportWriter::Format format;
  if (!ExportWriter::formatOf(o.exportTo, format)) {
    std::fprintf(stderr, tr("vell: %s: the file name must end in .csv, .sql or .sqlite\n"), o.exportTo.c_str());
    return kExitUsage;
  }
  if (format == ExportWriter::Format::kCsv && targets.size() != 1) {
    std::fprintf(stderr, "%s\n", tr("vell: a CSV file holds one table: name one table, or export to .sqlite"));
    return kExitUsage;
  }
  std::unique_ptr<ExportWriter> writer;
  if (px::Status s = ExportWriter::create(format, o.exportTo, writer); !s.ok()) {
    return cannotExport(s);
  }
  int bits = kExitOk;
  for (const Target& t : targets) {
    if (t.kind != Target::Kind::kTable) {
      bits |= refuseNonTable(t, stderr);
      continue;
    }
    TableRows rows;
    if (px::Status s = TableRows::open(t.path, rows); !s.ok()) {
      bits |= cannotRead(t.path, s);
      continue;
    }
    const RowSource source = rowSourceOf(t.path);
    std::vector<Column> columns = rows.columns();
    if (o.deleted) {
      for (Column& c : columns) c.key = false;  // old rows may repeat a live row's key
      // The two extra columns follow the table's own, matching the two cells appended to each row
      // below.
      columns.push_back(Column{"_deleted", 'L', 1, false});
      columns.push_back(Column{"_place", 'A', 255, false});
    }
    // Any writer failure ends the whole export at once with kExitFailed, dropping the bits
    // gathered so far; a table that cannot be read only skips to the next one.
    if (px::Status s = writer->beginTable(rows.name(), columns); !s.ok()) {
      return cannotExport(s);
    }
    std::uint64_t written = 0, leftOut = 0, record = 0;
    const px::Status read = rows.forEachRow(
        [&](const std::vector<Cell>& live, const TableRows::Place& place) {
          // record counts every row given, live or not, the same way forEachRow numbers rows for
          // its problem callback.
          ++record;
          std::string why;
          std::vector<Cell> row = live;
          if (o.deleted) {
            const bool gone = place.kind != TableRows::Place::Kind::kLive;
            // _deleted is true for any non-live place, and _place holds the place's text for those
            // rows; live rows get a blank _place.
            row.push_back(Cell{Cell::Kind::kLogical, 0, 0, gone, {}, {}});
            row.push_back(gone ? Cell{Cell::Kind::kText, 0, 0, false, placeOf(place), {}} : Cell{});
          }
          // A row the writer refuses is counted and reported, but reading goes on, because the
          // callback always returns true.
          if (writer->row(row, why)) {
            ++written;
          } else {
            ++leftOut;
            std::fprintf(stderr, tr("vell: %s: record %llu left out: %s\n"), t.path.c_str(), ull(record), why.c_str());
          }
          return true;
        },
        [&](std::uint64_t r, std::size_t column, const std::string& why) {
          std::fprintf(stderr, tr("vell: %s: record %llu, field %s: %s\n"), t.path.c_str(), ull(r),
                       rows.columns()[column].name.c_str(), why.c_str());
        },
        o.deleted, source.rows());
    // After a read error the table's endTable is not called and no count is printed for it.
    if (!read.ok()) {
      bits |= cannotRead(t.path, read);
      continue;
    }
    if (px::Status s = writer->endTable(); !s.ok()) {
      return cannotExport(s);
    }
    std::printf(tr("%s: %llu records exported"), t.path.c_str(), ull(written));
    if (leftOut > 0) std::printf(tr(", %llu left out"), ull(leftOut));
    std::putchar('\n');
    // The set-aside bit is raised when the writer refused rows or when the verdict left records
    // out.
    if (leftOut > 0 || source.leftOut > 0) bits |= kExitSetAside;
  }
  // finish runs once after all tables; the file is reported as written only if it succeeds.
  if (px::Status s = writer->finish(); !s.ok()) {
    return cannotExport(s);
  }
  std::printf(tr("written: %s\n"), o.exportTo.c_str());
  return bits;
}

}  // namespace vell::cli
