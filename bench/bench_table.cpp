/*
 * Writes the two generated benchmark tables through px::writeTable, whose callback builds record i
 * from the index alone, so a given count always yields the same table. The callback returns false
 * once i reaches the count, which ends the table. Ids are i + 1, strictly ascending, which is what
 * KeyOrder::kSortedInput relies on.
 */
#include "bench_table.h"

#include <filesystem>

#include "paradox/format.h"
#include "paradox/table_writer.h"

namespace bench {

std::string benchTablePath(const std::string& dir, std::uint64_t records) {
  return dir + "/BENCH" + std::to_string(records) + ".DB";
}

px::Status makeBenchTable(const std::string& dir, std::uint64_t records) {
  using px::FieldType;
  // Without an error_code this throws std::filesystem::filesystem_error when the folder cannot be
  // made.
  std::filesystem::create_directories(dir);
  px::TableStructure s;
  s.fields = {{FieldType::kLong, 4, "Id"},       {FieldType::kAlpha, 20, "Name"},
              {FieldType::kAlpha, 8, "Code"},    {FieldType::kShort, 2, "Qty"},
              {FieldType::kCurrency, 8, "Amount"}, {FieldType::kNumber, 8, "Ratio"},
              {FieldType::kLogical, 1, "Active"}, {FieldType::kDate, 4, "Day"},
              {FieldType::kTime, 4, "Clock"},     {FieldType::kTimestamp, 8, "Stamp"}};
  s.keyFields = 1;
  s.blockSizeKb = 16;
  px::WriterOptions options;
  options.keyOrder = px::KeyOrder::kSortedInput;
  return px::writeTable(benchTablePath(dir, records), s, options,
                        [records](std::uint64_t i, px::RecordBuilder& r) {
                          // A count of 0 stops at the first call, giving a table with no records.
                          if (i >= records) return false;
                          const auto k = static_cast<std::int64_t>(i);
                          r.clear();
                          r.setInteger(0, k + 1);
                          r.setText(1, "customer " + std::to_string(i % 99991));
                          r.setText(2, "C" + std::to_string(i % 977));
                          r.setInteger(3, k % 30000 - 15000);
                          r.setReal(4, static_cast<double>(k % 100000) / 100.0);
                          // Every tenth record (i = 0, 10, 20, …) leaves Ratio as clear() left it.
                          if (i % 10 != 0) r.setReal(5, static_cast<double>(k) / 7.0);
                          r.setLogical(6, i % 2 == 0);
                          r.setInteger(7, 730000 + k % 5000);
                          // Stays below 86,400,000 and fits easily in int64 for the sizes used: i
                          // = 100,000 gives 100,900,000 % 86,400,000 = 14,500,000.
                          r.setInteger(8, (k * 1009) % 86'400'000);
                          r.setReal(9, px::timestampFrom(730000 + static_cast<std::int32_t>(k % 5000), k % 86'400'000));
                          return true;
                        });
}

std::string memoTablePath(const std::string& dir, std::uint64_t records) {
  return dir + "/MEMO" + std::to_string(records) + ".DB";
}

px::Status makeMemoTable(const std::string& dir, std::uint64_t records) {
  using px::FieldType;
  std::filesystem::create_directories(dir);
  px::TableStructure s;
  s.fields = {{FieldType::kLong, 4, "Id"}, {FieldType::kMemo, 20, "Note"}, {FieldType::kLogical, 1, "Done"}};
  s.keyFields = 1;
  s.blockSizeKb = 16;
  px::WriterOptions options;
  options.keyOrder = px::KeyOrder::kSortedInput;
  // Captured by reference and reused for every record, so its buffer is not rebuilt each call; it
  // outlives writeTable, which returns before it goes out of scope.
  std::string note;
  return px::writeTable(memoTablePath(dir, records), s, options,
                        [records, &note](std::uint64_t i, px::RecordBuilder& r) {
                          if (i >= records) return false;
                          // Parsed as (i * 7) % 301, giving 300 to 600 bytes: i = 1 gives 307,
                          // while i = 0 or 20 gives 10,000.
                          const std::size_t length = i % 10 == 0 ? 10'000 : 300 + i * 7 % 301;
                          // The prefix is then padded to length with letters cycling a to z,
                          // shifted by i.
                          note = "note " + std::to_string(i) + ": ";
                          while (note.size() < length) note += static_cast<char>('a' + (note.size() + i) % 26);
                          r.clear();
                          r.setInteger(0, static_cast<std::int64_t>(i + 1));
                          r.setText(1, note);
                          r.setLogical(2, i % 3 == 0);
                          return true;
                        });
}

}  // namespace bench
