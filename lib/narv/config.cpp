/*
 * Turns the alias configuration file into a list of Alias records. findConfiguration picks the
 * file from the environment, and loadConfiguration checks that it is a plain file within the size
 * limit and reads it whole. parseConfiguration splits that text into lines and feeds them one by
 * one to a Parser. The Parser keeps the section that is open, converts each name and value to code
 * page 932, checks lengths and duplicates, and appends to the caller's vector. The first failure
 * stops the read and names the file and the line.
 */
#include "config.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "error_texts.h"
#include "text.h"
#include "codepage/codepage.h"

namespace narv {
namespace {

constexpr std::string_view kBlanks = " \t";
constexpr char kSystemConfiguration[] = "/etc/narv/narv.conf";

// Drops spaces and tabs at both ends: "  ab \t" gives first 2 and last 3, and so "ab". Text of
// blanks only gives an empty view.
std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// Folds only ASCII letters, so "path" matches "PATH", while bytes outside a-z are compared as they
// are.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

// Valid UTF-8 without zero bytes: the only text a configuration line may hold.
bool isText(std::string_view line) {
  return line.find('\0') == std::string_view::npos && isUtf8(line);
}

// Reads one line per call and must get finish() after the last one, because only closing a section
// checks its TYPE and PATH. It holds references to the shown name and the alias vector, which must
// outlive it.
class Parser {
 public:
  Parser(const std::string& shownName, std::vector<Alias>& aliases)
      : shownName_(shownName), aliases_(aliases) {}

  // number_ is stored before anything can fail, so every failure of this line carries its number.
  mervo::Status line(std::size_t number, std::string_view raw) {
    number_ = number;
    if (!isText(raw)) return fail(mervo::Code::kConfigMalformed, Detail::kNotText);
    const std::string_view text = trimmed(raw);
    if (text.empty() || text[0] == '#' || text[0] == ';') return {};
    if (text[0] == '[') return section(text);
    return keyValue(text);
  }

  mervo::Status finish() { return closeSection(); }

 private:
  // The section being filled: its header line, for failures found only when it closes, and which
  // keys it has already had.
  struct Open {
    std::size_t line = 0;
    bool hasType = false, hasPath = false, hasDescription = false;
  };

  mervo::Status section(std::string_view text) {
    // The text is not empty here, so back() is its last character; "[a" fails as a bad line.
    if (text.back() != ']') return fail(mervo::Code::kConfigMalformed, Detail::kBadLine);
    // The previous section is checked first, so its missing TYPE or PATH is reported before
    // anything wrong with this header.
    if (mervo::Status closed = closeSection(); !closed.ok()) return closed;
    const std::string_view name = trimmed(text.substr(1, text.size() - 2));
    if (name.empty()) return fail(mervo::Code::kConfigMalformed, Detail::kEmptyAliasName);
    std::optional<std::string> cp932 = codepage::utf8ToCp932(name);
    if (!cp932) return fail(mervo::Code::kNotRepresentable, Detail::kNotRepresentable, name);
    // The limit counts code page 932 bytes, so a name of 16 two-byte characters just fits in 32.
    if (cp932->size() > kNameBytes)
      return fail(mervo::Code::kConfigMalformed, Detail::kAliasNameTooLong, name);
    // Names are compared as converted bytes, so "A" and "a" are two different aliases.
    for (const Alias& earlier : aliases_)
      if (earlier.name == *cp932)
        return fail(mervo::Code::kConfigMalformed, Detail::kDuplicateAlias, name);
    // The alias is added at once with empty fields; the keys that follow fill aliases_.back().
    aliases_.push_back(Alias{*cp932, {}, {}, {}});
    open_ = Open{number_};
    return {};
  }

  mervo::Status keyValue(std::string_view text) {
    // Only the first '=' splits the line, so "PATH = /a=b" gives the key "PATH" and the value
    // "/a=b".
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) return fail(mervo::Code::kConfigMalformed, Detail::kBadLine);
    const std::string_view key = trimmed(text.substr(0, equals));
    const std::string_view value = trimmed(text.substr(equals + 1));
    if (key.empty()) return fail(mervo::Code::kConfigMalformed, Detail::kBadLine);
    // A key before any header has no alias to go to.
    if (!open_) return fail(mervo::Code::kConfigMalformed, Detail::kKeyOutsideSection, key);

    // One row per key holds the flag in Open that marks the key as seen, the Alias member it
    // fills, its byte limit, whether it may be empty and the detail for a value that is too long.
    // The loop below handles every key through these members.
    struct Field {
      const char* key;
      bool Open::*seen;
      std::string Alias::*value;
      std::size_t limit;
      bool mayBeEmpty;
      Detail tooLong;
    };
    static const Field kFields[] = {
        {"TYPE", &Open::hasType, &Alias::type, kTypeBytes, false, Detail::kTypeTooLong},
        {"PATH", &Open::hasPath, &Alias::path, kPathBytes, false, Detail::kPathTooLong},
        {"DESCRIPTION", &Open::hasDescription, &Alias::description, kDescriptionBytes, true,
         Detail::kDescriptionTooLong},
    };
    for (const Field& field : kFields) {
      if (!equalsIgnoringCase(key, field.key)) continue;
      // A key given twice in one section fails.
      if ((*open_).*field.seen) return fail(mervo::Code::kConfigMalformed, Detail::kDuplicateKey, key);
      if (value.empty() && !field.mayBeEmpty)
        return fail(mervo::Code::kConfigMalformed, Detail::kEmptyValue, key);
      // The path must lead back to the same directory; the other values are labels.
      std::optional<std::string> cp932 =
          field.value == &Alias::path ? cp932ForFileName(value) : codepage::utf8ToCp932(value);
      if (!cp932) return fail(mervo::Code::kNotRepresentable, Detail::kNotRepresentable, key);
      // The limit applies to the converted bytes; the seen flag and the value are set only after
      // this last check passes.
      if (cp932->size() > field.limit) return fail(mervo::Code::kConfigMalformed, field.tooLong, key);
      (*open_).*field.seen = true;
      aliases_.back().*field.value = std::move(*cp932);
      return {};
    }
    // Reached when the key matches no row.
    return fail(mervo::Code::kConfigMalformed, Detail::kUnknownKey, key);
  }

  // A section needs TYPE and PATH; the failure names the section's header line.
  mervo::Status closeSection() {
    // With no section open, as at the first header or in an empty file, closing succeeds.
    if (!open_) return {};
    const Open done = *open_;
    // open_ is reset before the checks, so the section counts as closed even when they fail.
    open_.reset();
    if (!done.hasType) return failAt(done.line, mervo::Code::kConfigMalformed, Detail::kMissingType, {});
    if (!done.hasPath) return failAt(done.line, mervo::Code::kConfigMalformed, Detail::kMissingPath, {});
    return {};
  }

  mervo::Status fail(mervo::Code code, Detail detail, std::string_view subject = {}) {
    return failAt(number_, code, detail, subject);
  }

  // "<file>:<line>: <subject>: <detail>", the subject (a key or a name) when there is one.
  mervo::Status failAt(std::size_t line, mervo::Code code, Detail detail, std::string_view subject) {
    std::string what;
    // The subject comes from the UTF-8 file and is turned into its shown form before it joins the
    // entry.
    if (!subject.empty()) what = shownFromUtf8(subject) + ": ";
    what += detailText(detail);
    return mervo::Status::failure(code, shownName_ + ":" + std::to_string(line), std::move(what));
  }

  const std::string& shownName_;
  std::vector<Alias>& aliases_;
  std::size_t number_ = 0;
  std::optional<Open> open_;
};

// A failure of the file as a whole: the entry names the path and has no line number.
mervo::Status fileFailure(mervo::Code code, const std::string& path, std::string what) {
  return mervo::Status::failure(code, shownFromUtf8(path), std::move(what));
}

bool exists(const std::string& path) {
  struct stat info {};
  // A stat failure other than ENOENT or ENOTDIR, such as missing permission, still counts as
  // existing. The search then stops at that file, and loading reports why it cannot be read
  // instead of going on to the next place.
  return ::stat(path.c_str(), &info) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

}  // namespace

mervo::Status parseConfiguration(std::string_view text, const std::string& shownName,
                              std::vector<Alias>& aliases) {
  // Emptied first, so aliases from an earlier read never remain.
  aliases.clear();
  if (text.substr(0, 3) == "\xef\xbb\xbf") text.remove_prefix(3);  // a byte-order mark
  Parser parser(shownName, aliases);
  std::size_t number = 1;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Lines may end in "\r\n"; only one '\r' before the '\n' is dropped.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (mervo::Status status = parser.line(number, line); !status.ok()) return status;
    // The last line has no '\n'. Text that ends in '\n' has nothing left once the prefix is
    // removed, so no extra empty line is read. Empty text reads no line and succeeds with no
    // aliases.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
    ++number;
  }
  // Checks the section that is still open at the end of the text.
  return parser.finish();
}

std::optional<ConfigLocation> findConfiguration() {
  // An empty NARV_CONFIG names no file, as if it were unset.
  if (const char* named = std::getenv("NARV_CONFIG"); named != nullptr && named[0] != '\0')
    return ConfigLocation{named, true};
  // XDG_CONFIG_HOME is used when it is absolute, otherwise HOME plus "/.config". With neither,
  // only the system file is tried.
  std::string userDirectory;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/')
    userDirectory = xdg;  // a relative value is ignored, as the XDG rules ask
  else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0')
    userDirectory = std::string(home) + "/.config";
  if (!userDirectory.empty()) {
    std::string user = userDirectory + "/narv/narv.conf";
    if (exists(user)) return ConfigLocation{std::move(user), false};
  }
  if (exists(kSystemConfiguration)) return ConfigLocation{kSystemConfiguration, false};
  return std::nullopt;
}

mervo::Status loadConfiguration(std::vector<Alias>& aliases) {
  // Cleared first, so when no file is found the result is success with no aliases.
  aliases.clear();
  const std::optional<ConfigLocation> location = findConfiguration();
  if (!location) return {};
  const std::string& path = location->path;

  struct stat info {};
  // The other locations were chosen by exists(), so an absent file here is the one named by
  // NARV_CONFIG. Any other stat error, including one that exists() let through, is reported as
  // unreadable with the system's text.
  if (::stat(path.c_str(), &info) != 0) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR)
      return fileFailure(mervo::Code::kConfigMissing, path, detailText(Detail::kConfigNamedMissing));
    return fileFailure(mervo::Code::kConfigUnreadable, path,
                       std::string(detailText(Detail::kCannotRead)) + " (" + std::strerror(error) + ")");
  }
  // A device or a pipe could block or never end; only a plain file is read.
  if (!S_ISREG(info.st_mode))
    return fileFailure(mervo::Code::kConfigUnreadable, path, detailText(Detail::kNotRegularFile));
  // Checked from stat before reading, so a file above the limit is never loaded into memory.
  if (static_cast<std::size_t>(info.st_size) > kMaxConfigBytes)
    return fileFailure(mervo::Code::kConfigMalformed, path, detailText(Detail::kFileTooLarge));

  std::ifstream file(path, std::ios::binary);
  std::string text;
  // The whole file is read in binary, so '\r' and a byte-order mark reach the parser as they are.
  if (file) text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  // A stream that stopped at the end of the file is not a read failure.
  if (!file && !file.eof())
    return fileFailure(mervo::Code::kConfigUnreadable, path,
                       std::string(detailText(Detail::kCannotRead)) + " (" + std::strerror(errno) + ")");
  // Checked again on the bytes actually read, since the file may have grown after stat.
  if (text.size() > kMaxConfigBytes)
    return fileFailure(mervo::Code::kConfigMalformed, path, detailText(Detail::kFileTooLarge));
  // The shown form of the path names the file in every line failure.
  return parseConfiguration(text, shownFromUtf8(path), aliases);
}

}  // namespace narv
