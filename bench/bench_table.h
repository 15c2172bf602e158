// The generated tables the benchmarks run on: keyed on a Long, ten fields of mixed types
// (I, A20, A8, S, $, N, L, D, T, @; 67-byte records), 16 KB blocks, with its .PX. And tables
// whose bulk is in the memo file: keyed on a Long, a memo and a logical, with a .PX and a .MB.
#pragma once

#include <cstdint>
#include <string>

#include "paradox/status.h"

namespace bench {

inline constexpr std::uint64_t kBenchSizes[] = {10'000, 100'000, 1'000'000, 4'000'000};

std::string benchTablePath(const std::string& dir, std::uint64_t records);  // dir/BENCH<n>.DB
px::Status makeBenchTable(const std::string& dir, std::uint64_t records);

inline constexpr std::uint64_t kMemoSizes[] = {10'000, 100'000};
// dir/MEMO<n>.DB: every tenth memo 10,000 bytes (a run of units of its own), the others 300 to
// 600 bytes (packed into shared blocks): about 1.7 KB of memo file per record.
std::string memoTablePath(const std::string& dir, std::uint64_t records);
px::Status makeMemoTable(const std::string& dir, std::uint64_t records);

}  // namespace bench
