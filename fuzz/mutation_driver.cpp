// A plain driver for a fuzz target where libFuzzer cannot be used (a library the clang of this
// machine does not compile): random mutations of seed inputs, run through the target's entry point
// in a gcc build with the sanitizers. Each input is written to LAST_INPUT before it runs, so the
// file that made the process fail is there afterwards.
//
//   <driver> SEED_DIR SECONDS LAST_INPUT [RANDOM_SEED]
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Mutations aimed at table structure: header counters (first 0x80 bytes of the .DB part), block
// headers (every 1 KB boundary), random bytes, truncation.
void mutate(Bytes& b, std::mt19937_64& rng) {
  const int rounds = 1 + static_cast<int>(rng() % 4);
  for (int r = 0; r < rounds; ++r) {
    const std::size_t n = b.size();
    if (n < 16) return;  // a truncation may have left too little to aim at
    switch (rng() % 6) {
      case 0: b[8 + rng() % std::min<std::size_t>(0x80, n - 8)] ^= static_cast<std::uint8_t>(1u << (rng() % 8)); break;
      case 1: {
        const std::size_t at = 8 + rng() % std::min<std::size_t>(0x80, n - 9);
        const std::uint16_t v = static_cast<std::uint16_t>(rng());
        b[at] = static_cast<std::uint8_t>(v);
        b[at + 1] = static_cast<std::uint8_t>(v >> 8);
        break;
      }
      case 2: {
        const std::size_t blocks = n / 1024;
        if (blocks == 0) break;
        const std::size_t at = 8 + (rng() % blocks) * 1024 + rng() % 6;
        if (at < n) b[at] = static_cast<std::uint8_t>(rng());
        break;
      }
      case 3: b[rng() % n] = static_cast<std::uint8_t>(rng()); break;
      case 4: b[rng() % n] = (rng() % 2) ? 0x00 : 0xFF; break;
      case 5: b.resize(8 + rng() % (n - 8)); break;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s SEED_DIR SECONDS LAST_INPUT [RANDOM_SEED]\n", argv[0]);
    return 2;
  }
  std::vector<Bytes> seeds;
  for (const auto& e : fs::directory_iterator(argv[1]))
    if (e.is_regular_file() && fs::file_size(e.path()) <= 200000) seeds.push_back(readFile(e.path()));
  if (seeds.empty()) return 2;
  const std::uint64_t seed = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : std::random_device{}();
  std::printf("random seed %llu\n", static_cast<unsigned long long>(seed));
  std::fflush(stdout);
  std::mt19937_64 rng(seed);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[2]));
  std::uint64_t runs = 0;
  while (std::chrono::steady_clock::now() < end) {
    Bytes input = seeds[rng() % seeds.size()];
    mutate(input, rng);
    std::ofstream(argv[3], std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
    LLVMFuzzerTestOneInput(input.data(), input.size());
    ++runs;
  }
  std::printf("%llu runs, no failure\n", static_cast<unsigned long long>(runs));
  return 0;
}
