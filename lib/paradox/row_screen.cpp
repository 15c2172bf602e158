/*
 * Screens a run of consecutive fixed-size rows for values that validateField would flag, reporting
 * only whether every ruled field in every row passes. The constructor turns the layout's ruled
 * fields into precomputed AVX2 steps: word steps check range-limited numeric, date, time and
 * logical fields four lanes at a time, and text steps check alpha fields for nonzero bytes after a
 * terminating zero. flawless runs those steps over the rows whose reads fit the buffer. It then
 * checks the remaining field types on those rows, and every ruled field on the leftover rows, one
 * field at a time. The scalar path alone is used off x86, without AVX2, or for any path other than
 * kBest.
 */
#include "paradox/row_screen.h"

#include <algorithm>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define PX_SCREEN_X86 1
#endif

namespace px {

namespace {

constexpr std::uint8_t kZeroLane = 0x80;  // a shuffle index that yields a zero byte
// A word step reads two 16-byte windows into one 256-bit register, with four 4-byte lanes per
// window; a text step reads 32 bytes at once.
constexpr std::size_t kWordWindow = 16, kTextWindow = 32, kLanesPerWindow = 4;

template <FieldType T>
bool columnFlawless(const std::uint8_t* p, std::size_t stride, std::uint32_t rows, std::size_t size) {
  // Flags are ORed over every row with no early exit, so the whole column is always scanned.
  unsigned flawed = 0;
  for (std::uint32_t r = 0; r < rows; ++r, p += stride)
    flawed |= static_cast<unsigned>(validateField(T, p, size) != ValueIssue::kNone);
  return flawed == 0;
}

// The types a word lane judges, and the range of its lane value that passes (besides blank). The
// ranges are validateField's, written on the lane value.
bool wordLike(FieldType t) {
  switch (t) {
    case FieldType::kLogical:
    case FieldType::kTime:
    case FieldType::kDate:
    case FieldType::kNumber:
    case FieldType::kCurrency:
    case FieldType::kTimestamp: return true;
    default: return false;
  }
}
// A lane value is the field's first four bytes read big-endian, and it passes when value minus
// low, taken unsigned, is at most span. For Logical, a byte of 0x82 gives 2, which exceeds 1 and
// fails.
void laneRange(FieldType t, std::uint32_t& low, std::uint32_t& span) {
  switch (t) {
    case FieldType::kLogical: low = 0x80, span = 1; break;                          // 0x80, 0x81
    case FieldType::kTime: low = 0x80000000u, span = 86'399'999u; break;            // 0 .. 86'399'999 ms
    case FieldType::kDate:                                                          // -kLast .. kLast
      low = 0x80000000u - static_cast<std::uint32_t>(kLastDayNumber);
      span = 2 * static_cast<std::uint32_t>(kLastDayNumber);
      break;
    default:  // the first four bytes of a double: any exponent but all ones once decoded
      low = 0x00100000u, span = 0xFFDFFFFFu;
      break;
  }
}

#ifdef PX_SCREEN_X86
// For each row this loads both windows, gathers each lane's value and companion bytes by shuffle,
// and marks a lane whose value is out of range unless its value and companion are both zero. An
// unused lane shuffles to all zeros and so always counts as blank.
__attribute__((target("avx2"))) bool wordStepFlawless(const RowScreen::WordStep& s, const std::uint8_t* first,
                                                      std::size_t stride, std::uint32_t rows) {
  const __m256i valueShuffle = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s.value.data()));
  const __m256i companionShuffle = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s.companion.data()));
  const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s.low.data()));
  // Unsigned value - low <= span as a signed compare: both sides biased by 2^31.
  const __m256i bias = _mm256_set1_epi32(static_cast<int>(0x80000000u));
  const __m256i span = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s.span.data())), bias);
  const __m256i zero = _mm256_setzero_si256();
  __m256i bad = zero;
  const std::uint8_t* a = first + s.window[0];
  const std::uint8_t* b = first + s.window[1];
  for (std::uint32_t r = 0; r < rows; ++r, a += stride, b += stride) {
    const __m256i bytes = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)), 1);
    const __m256i value = _mm256_shuffle_epi8(bytes, valueShuffle);
    const __m256i companion = _mm256_shuffle_epi8(bytes, companionShuffle);
    const __m256i outside = _mm256_cmpgt_epi32(_mm256_xor_si256(_mm256_sub_epi32(value, low), bias), span);
    const __m256i blank = _mm256_cmpeq_epi32(_mm256_or_si256(value, companion), zero);
    bad = _mm256_or_si256(bad, _mm256_andnot_si256(blank, outside));
  }
  return _mm256_testz_si256(bad, bad) != 0;
}

// A byte fails when it is nonzero, the byte before it is zero and it is an inner byte of an alpha
// field. Once an alpha value hits a zero byte, every later byte of that field must be zero too.
// Reading p - 1 stays inside the row because every window starts at offset 1 or later.
__attribute__((target("avx2"))) bool textStepFlawless(const RowScreen::TextStep& s, const std::uint8_t* first,
                                                      std::size_t stride, std::uint32_t rows) {
  const __m256i inner = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s.inner.data()));
  const __m256i zero = _mm256_setzero_si256();
  __m256i bad = zero;
  const std::uint8_t* p = first + s.window;
  for (std::uint32_t r = 0; r < rows; ++r, p += stride) {
    const __m256i here = _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), zero);
    const __m256i before = _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p - 1)), zero);
    bad = _mm256_or_si256(bad, _mm256_andnot_si256(here, _mm256_and_si256(before, inner)));
  }
  return _mm256_testz_si256(bad, bad) != 0;
}
#endif

}  // namespace

bool RowScreen::vectorAvailable() {
#ifdef PX_SCREEN_X86
  // The CPU feature test runs once, on the first call, and the result is cached.
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
#else
  return false;
#endif
}

// Ruled fields are sorted three ways: word-like ones become vector lanes, alpha ones are covered
// by text windows, and the rest go into unstepped_ for field-by-field checks. extent_ ends up as
// the furthest byte past a row's start that any step reads.
RowScreen::RowScreen(const RecordLayout& layout) : recordSize_(layout.recordSize()) {
  const std::uint32_t rs = recordSize_;
  std::vector<FieldSlot> words;
  for (const std::uint16_t i : layout.ruledFields()) {
    const FieldSlot& f = layout.slots()[i];
    ruled_.push_back(f);
    if (wordLike(f.type)) {
      words.push_back(f);
    } else if (f.type != FieldType::kAlpha) {
      unstepped_.push_back(f);
    }
  }

  // Word lanes: fields in row order, four to a 16-byte window. A window starts at its first field,
  // or earlier where the record ends sooner, so that it stays inside the row.
  const auto windowAt = [rs](std::uint32_t offset, std::size_t width) {
    // In a 20-byte record, a field at offset 12 gets the 16-byte window starting at 4. A record
    // shorter than the window gets window 0, whose reads run past the row's end; flawless bounds
    // those reads through extent_.
    return rs >= width ? std::min<std::uint32_t>(offset, rs - static_cast<std::uint32_t>(width)) : 0;
  };
  std::size_t windows = 0;
  for (std::size_t i = 0; i < words.size();) {
    const std::uint32_t w = windowAt(words[i].offset, kWordWindow);
    // Even-numbered windows open a new step and fill its low half, and odd ones fill the high half
    // of the same step. A new step's high half starts on the same window with every lane unused,
    // so a lone window is simply checked twice.
    if (windows % 2 == 0) {
      WordStep s;
      s.value.fill(kZeroLane);
      s.companion.fill(kZeroLane);
      s.span.fill(0xFFFFFFFFu);  // an unused lane passes whatever it holds
      s.window = {static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(w)};
      words_.push_back(s);
    }
    WordStep& s = words_.back();
    const std::size_t half = windows % 2;
    s.window[half] = static_cast<std::uint16_t>(w);
    // A window takes up to four fields and stops at the first field that does not end inside it;
    // that field then opens the next window.
    for (std::size_t lane = 0; lane < kLanesPerWindow && i < words.size() &&
                               words[i].offset + words[i].size <= w + kWordWindow;
         ++lane, ++i) {
      const FieldSlot& f = words[i];
      const std::size_t at = half * 16 + lane * 4;
      const auto local = static_cast<std::uint8_t>(f.offset - w);
      if (f.type == FieldType::kLogical) {
        s.value[at] = local;
      } else {
        // Reversed shuffle indices put the field's first byte in the lane's top byte. An
        // eight-byte field also routes its last four bytes into the companion, which only the
        // blank test uses, while a logical field fills just the lane's low byte.
        for (std::size_t k = 0; k < 4; ++k) s.value[at + k] = static_cast<std::uint8_t>(local + 3 - k);
        if (f.size == 8)
          for (std::size_t k = 0; k < 4; ++k) s.companion[at + k] = static_cast<std::uint8_t>(local + 4 + k);
      }
      laneRange(f.type, s.low[half * 4 + lane], s.span[half * 4 + lane]);
    }
    extent_ = std::max<std::uint32_t>(extent_, w + kWordWindow);
    ++windows;
  }

  // Text windows: every inner byte of every alpha field in one 32-byte window or another.
  std::vector<bool> inner(rs, false);
  for (const FieldSlot& f : ruled_)
    if (f.type == FieldType::kAlpha)
      for (std::uint32_t k = 1; k < f.size; ++k) inner[f.offset + k] = true;
  // The scan finds the first uncovered inner byte and places a 32-byte window there, clamped to
  // stay inside the row and to start no lower than 1. It then resumes right after that window.
  for (std::uint32_t at = 1; at < rs;) {
    if (!inner[at]) {
      ++at;
      continue;
    }
    TextStep s;
    s.window = static_cast<std::uint16_t>(std::max<std::uint32_t>(1, windowAt(at, kTextWindow)));
    for (std::uint32_t k = 0; k < kTextWindow && s.window + k < rs; ++k)
      s.inner[k] = inner[s.window + k] ? 0xFF : 0;
    texts_.push_back(s);
    extent_ = std::max<std::uint32_t>(extent_, s.window + static_cast<std::uint32_t>(kTextWindow));
    at = s.window + static_cast<std::uint32_t>(kTextWindow);
  }
}

bool RowScreen::fieldsFlawless(const std::vector<FieldSlot>& fields, const std::uint8_t* first, std::uint32_t from,
                               std::uint32_t to) const {
  // An empty or reversed row range passes.
  if (from >= to) return true;
  const std::size_t stride = recordSize_;
  const std::uint32_t rows = to - from;
  for (const FieldSlot& s : fields) {
    const std::uint8_t* p = first + std::size_t{from} * stride + s.offset;
    bool flawless = false;
    switch (s.type) {
      case FieldType::kAlpha: flawless = columnFlawless<FieldType::kAlpha>(p, stride, rows, s.size); break;
      case FieldType::kDate: flawless = columnFlawless<FieldType::kDate>(p, stride, rows, s.size); break;
      case FieldType::kTime: flawless = columnFlawless<FieldType::kTime>(p, stride, rows, s.size); break;
      case FieldType::kLogical: flawless = columnFlawless<FieldType::kLogical>(p, stride, rows, s.size); break;
      case FieldType::kNumber:
      case FieldType::kCurrency:
      // Number, Currency and Timestamp all use the Number check, and every type not listed here is
      // checked as a blob with the Memo rule.
      case FieldType::kTimestamp: flawless = columnFlawless<FieldType::kNumber>(p, stride, rows, s.size); break;
      case FieldType::kBcd: flawless = columnFlawless<FieldType::kBcd>(p, stride, rows, s.size); break;
      default: flawless = columnFlawless<FieldType::kMemo>(p, stride, rows, s.size); break;  // the blob types
    }
    if (!flawless) return false;
  }
  return true;
}

bool RowScreen::flawless(const std::uint8_t* first, std::uint32_t rows, Path path) const {
  // An empty run, or a layout without ruled fields, passes at once.
  if (rows == 0 || ruled_.empty()) return true;
#ifdef PX_SCREEN_X86
  if (path == Path::kBest && vectorAvailable()) {
    // The steps of row r read up to r * size + extent_; the rows after the last one whose steps
    // stay inside the given rows go field by field.
    const std::uint64_t bytes = std::uint64_t{rows} * recordSize_;
    // With 10-byte rows, extent_ 32 and five rows there are 50 bytes, so (50 - 32) / 10 + 1 gives
    // 2 stepped rows: row 1 reads up to byte 42, while row 2 would read to 52. Rows 2 to 4 then
    // take the full field-by-field check.
    const std::uint32_t stepped =
        bytes < extent_ ? 0 : static_cast<std::uint32_t>(std::min<std::uint64_t>(rows, (bytes - extent_) / recordSize_ + 1));
    for (const WordStep& s : words_)
      if (!wordStepFlawless(s, first, recordSize_, stepped)) return false;
    for (const TextStep& s : texts_)
      if (!textStepFlawless(s, first, recordSize_, stepped)) return false;
    // Stepped rows still need their unstepped fields checked, and the rows after them get every
    // ruled field checked.
    return fieldsFlawless(unstepped_, first, 0, stepped) && fieldsFlawless(ruled_, first, stepped, rows);
  }
#endif
  (void)path;
  return fieldsFlawless(ruled_, first, 0, rows);
}

}  // namespace px
