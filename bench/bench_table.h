// The generated tables the benchmarks run on: keyed on a Long, ten fields of mixed types
// (I, A20, A8, S, $, N, L, D, T, @; 67-byte records), 16 KB blocks, with its .PX.
#pragma once

#include <cstdint>
#include <string>

#include "paradox/status.h"

namespace bench {

inline constexpr std::uint64_t kBenchSizes[] = {10'000, 100'000, 1'000'000, 4'000'000};

std::string benchTablePath(const std::string& dir, std::uint64_t records);  // dir/BENCH<n>.DB
px::Status makeBenchTable(const std::string& dir, std::uint64_t records);

}  // namespace bench
