// Judging every value of many rows at once: the fast way through the clean blocks that make up
// nearly every table.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "paradox/record.h"

namespace px {

// A layout's value rules (validateField) laid out for checking whole blocks of rows. Built once per
// file. On a processor with AVX2 the logical, time, date and number fields of a row are checked
// eight at a time and alpha padding 32 bytes at a time; BCD and blob fields, the last rows of a
// block whose checks would read past it, and other processors go field by field. Both ways give
// the same answer.
class RowScreen {
 public:
  enum class Path : std::uint8_t { kBest, kPortable };

  RowScreen() = default;  // no fields: every row is flawless
  explicit RowScreen(const RecordLayout& layout);

  // Whether every ruled field of `rows` consecutive records starting at `first` passes
  // validateField without any issue, notes included. Reads only the rows' bytes. A false answer
  // only says that some record needs a closer look.
  bool flawless(const std::uint8_t* first, std::uint32_t rows, Path path = Path::kBest) const;

  // Whether kBest takes the vector way on this processor.
  static bool vectorAvailable();

  // The checks of the vector way, one kind of field at a time over all the rows (public for the
  // vector code, which lives outside the class).
  //
  // Up to eight logical, time, date and number fields: four from each of two 16-byte windows of
  // a row. Each becomes a 32-bit lane `value` (the stored word, byte-swapped; a logical's byte)
  // that passes when value - low <= span (unsigned), or when it and `companion` (a number's last
  // four bytes) are zero: blank.
  struct WordStep {
    std::array<std::uint16_t, 2> window{};              // row offsets of the two windows
    std::array<std::uint8_t, 32> value{}, companion{};  // byte shuffles of the windows; 0x80 gives 0
    std::array<std::uint32_t, 8> low{}, span{};
  };
  // Alpha padding in a 32-byte window of a row: at each `inner` byte (every byte of an alpha field
  // but its first), a zero byte must not be followed by a non-zero one.
  struct TextStep {
    std::uint16_t window = 0;  // at least 1: the byte before the window is read too
    std::array<std::uint8_t, 32> inner{};
  };

  std::size_t stepCount() const { return words_.size() + texts_.size(); }  // 0: all field by field

 private:
  bool fieldsFlawless(const std::vector<FieldSlot>& fields, const std::uint8_t* first, std::uint32_t from,
                      std::uint32_t to) const;

  std::uint32_t recordSize_ = 0;
  std::vector<FieldSlot> ruled_;      // every field with value rules
  std::vector<FieldSlot> unstepped_;  // those the steps leave out (BCD, blobs)
  std::vector<WordStep> words_;
  std::vector<TextStep> texts_;
  std::uint32_t extent_ = 0;  // bytes from a row's start that its steps read
};

}  // namespace px
