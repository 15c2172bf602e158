// Inspecting a whole table family at once: the .DB, its .PX, .MB and secondary indexes, every
// check this library knows, as one list of findings. The table-utility library builds its verdicts
// on this. Never writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "paradox/file_system.h"
#include "paradox/findings.h"
#include "paradox/header.h"
#include "paradox/secondary_index.h"
#include "paradox/status.h"

namespace px {

struct InspectOptions {
  FileSystem* fileSystem = &FileSystem::posix();
  std::size_t maxFindings = 1000;
  bool values = true;          // validate every field value
  bool keys = true;            // key order and uniqueness of a keyed table
  bool primaryIndex = true;    // the .PX against the data
  bool memo = true;            // fetch and check every blob value
  bool secondary = true;       // the .X/.Y files against the data
  bool slack = true;           // note stale bytes after the used part of blocks
};

struct InspectReport {
  Findings findings{1000};
  std::optional<Header> header;    // nullopt when the .DB header is unusable
  std::uint64_t chainRecords = 0;  // records found by following the chain
  std::uint64_t lostRecords = 0;   // readable records in lost blocks (not in chain, not free)
  std::uint32_t physicalBlocks = 0;
  std::uint32_t chainBlocks = 0;
  std::uint32_t freeBlocks = 0;
  std::uint32_t lostBlocks = 0;
  std::string pxPath, mbPath;      // found companions; empty when absent
  std::vector<SecondaryIndexFiles> secondary;
  std::uint64_t blobsChecked = 0;
};

// Status is a failure only when the .DB cannot be read (kFileNotFound, kFileUnreadable) or has no
// usable header (then the report's findings say why and `header` is empty). All damage is in
// report.findings.
Status inspectTable(const std::string& dbPath, const InspectOptions& options, InspectReport& report);

}  // namespace px
