// A pass over every window of a block file (visitWindows): each block once with the bytes block()
// gives, on one thread for a small file and on several for a large one, and what the reads said
// taken in the order of the file, as a pass that read one window after another would take it.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "paradox/block_cache.h"
#include "paradox/file_io.h"
#include "support/fault_file_system.h"
#include "support/fixture_builder.h"

namespace {

using px::BlockCache;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t kHead = 2048;  // bytes before block 1, as a table's header

std::uint8_t byteOf(std::uint64_t at) { return static_cast<std::uint8_t>(at * 131 + at / 4093); }

// A file of a header and `blocks` blocks of blockSize bytes, the last one `cut` bytes short; every
// byte tells where it is.
std::string makeBlockFile(const std::string& dir, std::uint32_t blockSize, std::uint32_t blocks, std::uint32_t cut) {
  Bytes bytes(kHead + std::uint64_t{blocks} * blockSize - cut);
  for (std::uint64_t i = 0; i < bytes.size(); ++i) bytes[i] = byteOf(i);
  const std::string path = dir + "/BLOCKS.DB";
  EXPECT_TRUE(px::writeFile(px::FileSystem::posix(), path, bytes, px::CreateMode::kReplace, false).ok());
  return path;
}

void attach(px::FileSystem& fs, const std::string& path, std::uint32_t blockSize, std::uint32_t blocks,
            BlockCache& cache) {
  px::InputFile file;
  ASSERT_TRUE(px::InputFile::open(fs, path, file).ok());
  cache.attach(std::move(file), kHead, blockSize, blocks, 0);
}

// What one pass saw: the bytes of each block (empty when not visited) and how often it came.
struct Visits {
  std::mutex mutex;
  std::vector<Bytes> bytes;
  std::vector<unsigned> times;
};

void visitAll(const BlockCache& cache, std::uint32_t blockSize, std::uint32_t blocks, Visits& v) {
  v.bytes.assign(blocks + 1, {});
  v.times.assign(blocks + 1, 0);
  cache.visitWindows([&](std::uint32_t first, std::uint32_t count, const std::uint8_t* bytes) {
    std::lock_guard<std::mutex> lock(v.mutex);
    for (std::uint32_t i = 0; i < count; ++i) {
      ASSERT_LE(first + i, blocks);
      ++v.times[first + i];
      v.bytes[first + i].assign(bytes + std::size_t{i} * blockSize, bytes + std::size_t{i + 1} * blockSize);
    }
  });
}

struct Shape {
  const char* name;
  std::uint32_t blockSize, blocks, cut;
};

const Shape kShapes[] = {
    {"a few windows, read on the caller's thread", 4096, 3 * 32 + 5, 0},
    {"many windows, read on several threads", 4096, 40 * 32 + 7, 0},
    {"many windows, the last block cut short", 2048, 50 * 64 + 1, 700},
    {"one block a window", 32768, 4 * BlockCache::kParallelWindows, 0},
};

// A block file of the shape in a folder of its own, and a cache reading it through `fs`.
struct ShapeFile {
  px::fixtures::ScratchDir dir;
  std::string path;
  BlockCache cache;
  ShapeFile(const Shape& s, px::FileSystem& fs) : path(makeBlockFile(dir.path(), s.blockSize, s.blocks, s.cut)) {
    attach(fs, path, s.blockSize, s.blocks, cache);
  }
};

TEST(BlockCacheVisit, EveryBlockComesOnceWithTheBytesBlockGives) {
  for (const Shape& s : kShapes) {
    SCOPED_TRACE(s.name);
    ShapeFile f(s, px::FileSystem::posix());
    BlockCache& cache = f.cache;
    Visits v;
    visitAll(cache, s.blockSize, s.blocks, v);
    EXPECT_TRUE(cache.error().ok()) << cache.error().message();
    for (std::uint32_t n = 1; n <= s.blocks; ++n) {
      ASSERT_EQ(v.times[n], 1u) << "block " << n;
      const std::uint8_t* want = cache.block(n);
      ASSERT_EQ(v.bytes[n], Bytes(want, want + s.blockSize)) << "block " << n;
    }
    // Past the cut the bytes read as zero, and the bytes before it are the file's.
    const Bytes& last = v.bytes[s.blocks];
    const std::uint64_t lastAt = kHead + std::uint64_t{s.blocks - 1} * s.blockSize;
    for (std::uint32_t i = 0; i < s.blockSize; ++i)
      ASSERT_EQ(last[i], i < s.blockSize - s.cut ? byteOf(lastAt + i) : 0) << "byte " << i << " of the last block";
  }
}

// Another program cuts the file after it was opened: the pass reads zeros past the cut, and the
// failure is the first byte the file lacked, on one thread or several.
TEST(BlockCacheVisit, AFileCutWhileOpenFailsAtTheFirstByteItLacks) {
  for (const Shape& s : kShapes) {
    SCOPED_TRACE(s.name);
    ShapeFile f(s, px::FileSystem::posix());
    BlockCache& cache = f.cache;
    const std::uint64_t cutAt = kHead + std::uint64_t{s.blocks / 2} * s.blockSize + 100;
    ASSERT_TRUE(px::FileSystem::posix().truncate(f.path, cutAt).ok());
    Visits v;
    visitAll(cache, s.blockSize, s.blocks, v);
    EXPECT_EQ(cache.error().code, px::Code::kFileUnreadable);
    EXPECT_NE(cache.error().message().find("ended at byte " + std::to_string(cutAt) + " "), std::string::npos)
        << cache.error().message();
    for (std::uint32_t n = s.blocks / 2 + 2; n <= s.blocks; ++n)
      ASSERT_EQ(v.bytes[n], Bytes(s.blockSize, 0)) << "block " << n;
  }
}

// A read that fails (the faulting file system stands in for a disk that fails on cue): its blocks
// come as zeros, the others as the file has them, and of the two failures (that read, and the file
// cut further on) the one kept is the first in the file.
TEST(BlockCacheVisit, AFailedReadGivesZerosAndTheFirstFailureInTheFileIsKept) {
  for (const Shape& s : kShapes) {
    SCOPED_TRACE(s.name);
    const std::uint32_t perWindow = static_cast<std::uint32_t>(BlockCache::kWindowBytes / s.blockSize);
    const std::uint32_t failedFirst = s.blocks / 4 / perWindow * perWindow + 1;  // a window's first block
    const std::uint64_t failedAt = kHead + std::uint64_t{failedFirst - 1} * s.blockSize;
    const std::uint64_t cutAt = kHead + std::uint64_t{s.blocks} * 3 / 4 * s.blockSize;
    px::test::FaultFileSystem faults;
    faults.setHook([&](const px::test::IoEvent& e) {
      return e.op == px::test::IoOp::kRead && e.offset == failedAt ? px::test::FaultAction::kFail
                                                                   : px::test::FaultAction::kProceed;
    });
    ShapeFile f(s, faults);
    BlockCache& cache = f.cache;
    ASSERT_TRUE(px::FileSystem::posix().truncate(f.path, cutAt).ok());
    Visits v;
    visitAll(cache, s.blockSize, s.blocks, v);
    EXPECT_EQ(cache.error().code, px::Code::kFileUnreadable);
    EXPECT_NE(cache.error().message().find(std::strerror(EIO)), std::string::npos) << cache.error().message();
    for (std::uint32_t n = 1; n <= s.blocks; ++n) {
      const std::uint64_t at = kHead + std::uint64_t{n - 1} * s.blockSize;
      const bool failed = n >= failedFirst && n < failedFirst + perWindow;
      ASSERT_EQ(v.bytes[n][0], failed || at >= cutAt ? 0 : byteOf(at)) << "block " << n;
    }
  }
}

TEST(BlockCacheVisit, AnExceptionFromTheVisitComesOutOnceAllThreadsAreDone) {
  for (const Shape& s : kShapes) {
    SCOPED_TRACE(s.name);
    ShapeFile f(s, px::FileSystem::posix());
    BlockCache& cache = f.cache;
    const std::uint32_t stopAt = s.blocks / 2;
    EXPECT_THROW(cache.visitWindows([&](std::uint32_t first, std::uint32_t count, const std::uint8_t*) {
      if (first <= stopAt && stopAt < first + count) throw std::runtime_error("stop");
    }),
                 std::runtime_error);
    // The cache still serves its blocks.
    EXPECT_EQ(cache.block(s.blocks)[0], byteOf(kHead + std::uint64_t{s.blocks - 1} * s.blockSize));
  }
}

}  // namespace
