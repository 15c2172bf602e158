/*
 * Lists the table files of one directory and matches file names against a wildcard pattern.
 * listTables walks the directory and keeps regular files whose extension is DB or DBF in any case
 * and whose whole file name passes matchesPattern. It converts each stem to code page 932 through
 * cp932ForFileName, then sorts the list by name bytes and then by extension. matchesPattern
 * compares the UTF-8 characters cut by characters, so '?' takes a whole multi-byte sequence.
 * Failures are built by failure, which appends any system reason to the detail text.
 */
#include "table_list.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

#include "error_texts.h"
#include "text.h"
#include "codepage/codepage.h"

namespace narv {
namespace {

// The name field of a table entry holds 260 bytes and a zero.
constexpr std::size_t kMaxTableNameBytes = 260;

// Only ASCII letters are folded, so other bytes, including UTF-8 bytes above 0x7f, must be equal
// to match.
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool sameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return upper(x) == upper(y); });
}

// Splits text into characters (UTF-8 sequences; a stray byte counts as one character).
std::vector<std::string_view> characters(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    std::size_t length = 1;
    const auto lead = static_cast<unsigned char>(text[0]);
    // Only a byte of 0xc0 or above gathers following continuation bytes; ASCII or a lone
    // continuation byte stays one piece. For example, 0xc3 0xa9 gives one two-byte piece.
    if (lead >= 0xc0) {
      // Stopping at four bytes and at the end of text means a cut sequence at the end becomes a
      // shorter piece instead of reading past the view.
      while (length < text.size() && length < 4 &&
             (static_cast<unsigned char>(text[length]) & 0xc0) == 0x80)
        ++length;
    }
    out.push_back(text.substr(0, length));
    text.remove_prefix(length);
  }
  return out;
}

bool isTableExtension(std::string_view extension) {
  // The whole extension is compared, so "DBX" or "D" is not a table.
  return sameIgnoringCase(extension, "DB") || sameIgnoringCase(extension, "DBF");
}

mervo::Status failure(mervo::Code code, std::string where, Detail detail, std::string_view reason = {}) {
  std::string what = detailText(detail);
  // The reason is added in parentheses only when one is given, after the detail's text.
  if (!reason.empty()) what += " (" + std::string(reason) + ")";
  return mervo::Status::failure(code, std::move(where), std::move(what));
}

}  // namespace

bool matchesPattern(std::string_view name, std::string_view pattern) {
  if (pattern == "*" || pattern == "*.*") return true;  // also names without a dot
  const std::vector<std::string_view> text = characters(name);
  const std::vector<std::string_view> wild = characters(pattern);
  // Greedy match with one backtrack point: the latest '*' and where its run ends.
  std::size_t t = 0, w = 0;
  std::optional<std::size_t> star;
  std::size_t starText = 0;
  while (t < text.size()) {
    // A literal character or '?' takes one character from both sides; a '*' in the pattern is
    // never compared as a literal.
    if (w < wild.size() && wild[w] != "*" && (wild[w] == "?" || sameIgnoringCase(wild[w], text[t]))) {
      ++t;
      ++w;
    } else if (w < wild.size() && wild[w] == "*") {
      // The star first matches nothing; both positions are kept so that it can later take more
      // text.
      star = w++;
      starText = t;
    } else if (star) {
      // On a mismatch after a star, the star takes one more character and matching restarts just
      // after it. For name "ab.db" and pattern "*.db": 'a' fails against '.', so the star takes
      // "a"; 'b' fails, so it takes "ab"; then ".db" matches.
      w = *star + 1;
      t = ++starText;
    } else {
      return false;
    }
  }
  while (w < wild.size() && wild[w] == "*") ++w;
  // Trailing stars have been skipped, so this holds only when the name is used up and nothing but
  // stars was left.
  return w == wild.size();
}

mervo::Status listTables(const std::string& directory, const std::string& shownDirectory,
                      std::string_view pattern, std::vector<TableName>& tables) {
  namespace fs = std::filesystem;
  // Because it is cleared first, a failure leaves tables empty or holding only the entries found
  // before the failure.
  tables.clear();
  std::error_code error;
  // A missing path also sets error, so not_found is tested before error to report
  // kDirectoryNotFound and not kFileUnreadable. An existing non-directory gives the same code.
  const fs::file_status status = fs::status(directory, error);
  if (status.type() == fs::file_type::not_found || (!error && !fs::is_directory(status)))
    return failure(mervo::Code::kDirectoryNotFound, shownDirectory, Detail::kNoSuchDirectory);
  if (error)
    return failure(mervo::Code::kFileUnreadable, shownDirectory, Detail::kCannotReadDirectory,
                   error.message());

  fs::directory_iterator entries(directory, error);
  if (error)
    return failure(mervo::Code::kFileUnreadable, shownDirectory, Detail::kCannotReadDirectory,
                   error.message());
  // A failed step sets error and ends the loop; it is reported as unreadable after the loop.
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    if (error) break;
    const std::string fileName = entries->path().filename().string();
    const std::size_t dot = fileName.rfind('.');
    // A name is needed before the dot: ".db" alone is a hidden file, not a table.
    if (dot == std::string::npos || dot == 0) continue;
    const std::string_view extension = std::string_view(fileName).substr(dot + 1);
    if (!isTableExtension(extension)) continue;
    std::error_code typeError;
    // typeError is not looked at: an entry whose type cannot be read is skipped.
    if (!entries->is_regular_file(typeError)) continue;  // follows links; a directory is no table
    // The pattern is matched against the whole file name, extension included.
    if (!matchesPattern(fileName, pattern)) continue;
    std::optional<std::string> name = cp932ForFileName(std::string_view(fileName).substr(0, dot));
    // A matching file whose stem has no round-trip form, or whose form is longer than 260 bytes,
    // stops the whole listing. Its name is shown through shownFromUtf8, so characters code page
    // 932 cannot hold appear as '?'.
    if (!name || name->size() > kMaxTableNameBytes)
      return failure(mervo::Code::kNotRepresentable, shownDirectory + "/" + shownFromUtf8(fileName),
                     Detail::kFileNameNotRepresentable);
    tables.push_back(TableName{std::move(*name), std::string(extension)});
  }
  if (error)
    return failure(mervo::Code::kFileUnreadable, shownDirectory, Detail::kCannotReadDirectory,
                   error.message());

  // std::string compares bytes as unsigned values. When two files share a name, as in "T.DB" and
  // "T.db", the extension bytes decide, uppercase first.
  std::sort(tables.begin(), tables.end(), [](const TableName& a, const TableName& b) {
    return a.name != b.name ? a.name < b.name : a.extension < b.extension;
  });
  return {};
}

}  // namespace narv
