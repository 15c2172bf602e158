// The header every Paradox table and index file starts with (.DB, .PX, .Xnn/.XGn, .Ynn/.YGn).
//
// parseHeader() reads every counter and flag, the 4.x+ data header, the field list and names, and
// checks each value for plausibility against the file's size. It keeps going past damage where it
// can, so that a verifier sees all of it; it returns nullopt only when nothing usable is left
// (too short, not a Paradox file, or a field list that cannot be read).
//
// A rebuild starts from the original header bytes: parse them, change what is regenerated in the
// Header (counters, links, free list, index root/levels), and storeCounters() into a copy of the
// original bytes. Everything storeCounters() does not name stays byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "paradox/findings.h"
#include "paradox/format.h"

namespace px {

inline constexpr std::uint32_t kEncryptedMarker = 0xFF00FF00;  // 0x25 of an encrypted 4.x+ .DB/.X

struct Header {
  // ---- common part, 0x00..0x57 (offsets in the names' comments) ----
  std::uint16_t recordSize = 0;        // 0x00
  std::uint16_t headerSize = 0;        // 0x02: offset of block 1
  FileType fileType = FileType::kKeyedTable;  // 0x04
  std::uint8_t blockSizeKb = 0;        // 0x05
  std::uint32_t numRecords = 0;        // 0x06
  std::uint16_t usedBlocks = 0;        // 0x0A
  std::uint16_t fileBlocks = 0;        // 0x0C
  std::uint16_t firstBlock = 0;        // 0x0E
  std::uint16_t lastBlock = 0;         // 0x10
  std::uint16_t unknown12 = 0;         // 0x12: family stamp
  std::uint8_t modifiedFlags1 = 0;     // 0x14
  std::uint8_t indexFieldNumber = 0;   // 0x15
  std::uint16_t indexRoot = 0;         // 0x1E
  std::uint8_t indexLevels = 0;        // 0x20
  std::uint16_t numFields = 0;         // 0x21
  std::uint16_t keyFields = 0;         // 0x23
  std::uint32_t encryption1 = 0;       // 0x25
  std::uint8_t sortOrder = 0;          // 0x29
  std::uint8_t modifiedFlags2 = 0;     // 0x2A
  std::uint8_t indexStamp = 0;         // 0x2C
  std::uint8_t changeCount1 = 0;       // 0x2D
  std::uint8_t changeCount2 = 0;       // 0x2E
  std::uint8_t unknown2F = 0;          // 0x2F
  std::uint8_t writeProtected = 0;     // 0x38
  std::uint8_t versionId = 0;          // 0x39
  std::uint16_t maxBlocks = 0;         // 0x3A
  std::uint8_t auxPasswords = 0;       // 0x3D
  std::uint32_t autoInc = 0;           // 0x49
  std::uint16_t firstFreeBlock = 0;    // 0x4D
  std::uint8_t indexUpdateRequired = 0;// 0x4F
  std::uint16_t realHeaderSize = 0;    // 0x51
  std::uint8_t indexOptions = 0;       // 0x55: referential-integrity flag (.DB), sort options (.X)

  // ---- data header, 0x58..0x77 (present when hasDataHeader) ----
  bool hasDataHeader = false;
  std::uint16_t fileVerId2 = 0;        // 0x58
  std::uint16_t fileVerId3 = 0;        // 0x5A
  std::uint32_t encryption2 = 0;       // 0x5C
  std::uint32_t updateTime = 0;        // 0x60: Unix seconds
  std::uint16_t hiFieldId = 0;         // 0x64
  std::uint16_t fieldNumbersOffset = 0;// 0x66 (relative to 0x58)
  std::uint16_t indexNameOffset = 0;   // 0x68 (relative to 0x58; 0 = none)
  std::uint16_t codePage = 0;          // 0x6A; 0 when the file has no data header
  std::uint16_t sortNameOffset = 0;    // 0x6E (relative to 0x58)
  std::uint16_t changeCount4 = 0;      // 0x70

  // ---- variable part ----
  std::vector<FieldDef> fields;        // numFields entries (names empty in .PX/.Y)
  std::string tableName;               // as stored, up to the first NUL; not to be trusted
  std::vector<std::uint16_t> fieldNumbers;  // 4.x+ .DB/.X: numFields entries
  std::string sortOrderName;           // 4.x+ .DB/.X
  std::string indexName;               // .X with a name

  // ---- derived ----
  std::uint32_t blockSize() const { return std::uint32_t{blockSizeKb} * 1024u; }
  bool isTableLike() const { return px::isTableLike(fileType); }
  bool isIndexTree() const { return px::isIndexTree(fileType); }
  bool keyed() const { return fileType == FileType::kKeyedTable && keyFields > 0; }
  // Records that fit one block: floor((blockSize - 6) / recordSize); 0 when recordSize is 0.
  std::uint32_t capacity() const;
  // Offset of block n (1-based).
  std::uint64_t blockOffset(std::uint32_t n) const {
    return std::uint64_t{headerSize} + std::uint64_t{n - 1} * blockSize();
  }
  bool encrypted() const { return encryptionKey() != 0; }
  // The key the blocks are transformed with: 0x5C for 4.x+ .DB/.X (marker at 0x25), else 0x25.
  std::uint32_t encryptionKey() const;
  // Sum of the stored field sizes.
  std::uint32_t fieldSizeSum() const;
};

enum class FileKind : std::uint8_t {
  kTable,            // .DB: fileType 0 or 2
  kPrimaryIndex,     // .PX: 1
  kSecondaryData,    // .X / .XG: 3, 5, 6, 8
  kSecondaryTree,    // .Y / .YG: 4, 7
  kAny,              // accept any of the above
};

// Parses the header at the start of `file` (the whole file, or at least its header). `fileName`
// only labels the findings. Findings go to `findings` (which may be null). nullopt when the header
// is unusable; then at least one kDamage finding says why.
std::optional<Header> parseHeader(std::span<const std::uint8_t> file, FileKind expected,
                                  std::string_view fileName, Findings* findings);

// A header to copy into a file written anew: parsed, and only when it has no damage of its own,
// which the copy would carry over.
std::optional<Header> parseTemplateHeader(std::span<const std::uint8_t> bytes, FileKind expected,
                                          std::string_view fileName);

// What parseHeader needs of a file that is not read whole: its first bytes (kHeadBytes, or all of
// a shorter file: room for any header), its size, and whether all of it is zero.
struct FileHead {
  static constexpr std::size_t kHeadBytes = 0x10000;
  std::vector<std::uint8_t> bytes;
  std::uint64_t fileSize = 0;
  bool allZero = false;
};
// The same verdict as parsing the whole file.
std::optional<Header> parseHeader(const FileHead& head, FileKind expected, std::string_view fileName,
                                  Findings* findings);

// Size of the header's used part for these fields/names (realHeaderSize rules), and the header
// size a writer would choose for it (multiple of 0x800 at or above; 3.x tables: the used part).
std::uint32_t computeRealHeaderSize(const Header& h);
std::uint32_t chooseHeaderSize(const Header& h);

// A complete header of h.headerSize bytes from the fields of `h`: the fixed part, the data header
// (when h.hasDataHeader), field list, name area, field numbers, sort name and index name, with
// pointer fields zero. The data-header offsets (0x66, 0x68, 0x6E) and realHeaderSize are computed
// here, not taken from `h`. Empty when h.headerSize is too small for the contents.
std::vector<std::uint8_t> serializeHeader(const Header& h);

// Writes into an existing header image only what a rebuild regenerates (the structure - record
// size, fields, names - is kept): numRecords, usedBlocks, fileBlocks, firstBlock, lastBlock, indexRoot, indexLevels, maxBlocks,
// firstFreeBlock, autoInc, modifiedFlags1/2 and indexUpdateRequired (a rebuilt file needs no
// rebuild). Every other byte of `raw` is left as it was. `raw` must be at least 0x58 bytes.
void storeCounters(const Header& h, std::span<std::uint8_t> raw);

// Little-endian helpers for the header and block structures.
inline std::uint16_t le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}
inline void putLe16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void putLe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace px
