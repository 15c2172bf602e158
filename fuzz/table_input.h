// One fuzz input holds a table family: a .DB, a .PX and a .MB, written as files into a scratch
// directory so that the code under test reads them as it reads real tables (by path, mapped).
//
// Layout: u32 LE length of the .DB, u32 LE length of the .PX, the .DB bytes, the .PX bytes, and the
// rest is the .MB. Lengths larger than what is left are cut; a part of length 0 is not written
// (the file is absent), so the input also covers missing companions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "support/scratch_dir.h"

namespace fuzzing {

struct TableParts {
  std::span<const std::uint8_t> db, px, mb;
};

TableParts splitInput(const std::uint8_t* data, std::size_t size);
std::vector<std::uint8_t> joinParts(std::span<const std::uint8_t> db, std::span<const std::uint8_t> px,
                                    std::span<const std::uint8_t> mb);

// A directory of this process (under /dev/shm when it exists), emptied of the table's files on
// each write(). Paths stay the same from one input to the next.
class ScratchTable {
 public:
  explicit ScratchTable(const std::string& baseName = "FUZZ");

  void write(const TableParts& parts);
  const std::string& dir() const { return scratch_.path(); }
  const std::string& dbPath() const { return db_; }
  const std::string& pxPath() const { return px_; }
  const std::string& mbPath() const { return mb_; }

 private:
  mervo::test::ScratchDir scratch_;
  std::string db_, px_, mb_;
};

}  // namespace fuzzing
