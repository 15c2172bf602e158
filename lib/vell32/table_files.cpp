/*
 * Finds a table's .DB and the companion files beside it, and derives names from them. locateTable
 * turns a code-page-932 path into a native one and hands it to locateTableAt. That function
 * resolves the directory once, lists the files of the stem's family, picks the .DB (its stem
 * exact, its extension in any case) and collects the companions whose extension companionKind
 * recognises, their stems matched without regard to ASCII case. The TableFiles it fills holds the
 * file system, the resolved directory and the names, and its methods build paths and names from
 * those fields alone. sideTableName checks caller-given plain file names, and stemOf and
 * extensionOf split them.
 */
#include "table_files.h"

#include <algorithm>
#include <cctype>

#include "codepage/codepage.h"

namespace vell {
namespace {

bool isHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// "ORDERS.DB" -> {"ORDERS", "DB"}; no dot -> {name, ""}.
std::pair<std::string, std::string> splitExtension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // A leading dot counts as no extension (".PX" -> {".PX", ""}), and so does a trailing one
  // ("ORDERS." -> {"ORDERS", ""}), so callers testing for an empty extension treat both like a
  // name without a dot.
  if (dot == std::string_view::npos || dot == 0) return {std::string(name), {}};
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot + 1))};
}

}  // namespace

std::string upperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) { return px::equalNoCase(a, b); }

std::optional<CompanionKind> companionKind(std::string_view extension) {
  const std::string e = upperAscii(extension);
  if (e == "PX") return CompanionKind::kPrimaryIndex;
  if (e == "MB") return CompanionKind::kMemo;
  if (e == "VAL") return CompanionKind::kValidity;
  // .Xnn/.Ynn (two hex digits: .X0C is field 12) and .XGn/.YGn (one digit).
  if (e.size() == 3 && (e[0] == 'X' || e[0] == 'Y')) {
    const bool tree = e[0] == 'Y';
    // Both forms end in a hex digit: "XG1" has 'G' in the middle, "X0C" a hex digit. Example:
    // "y0c" -> "Y0C" -> kSecondaryTree.
    if (e[1] == 'G' && isHexDigit(e[2]))
      return tree ? CompanionKind::kSecondaryTree : CompanionKind::kSecondaryData;
    if (isHexDigit(e[1]) && isHexDigit(e[2]))
      return tree ? CompanionKind::kSecondaryTree : CompanionKind::kSecondaryData;
  }
  return std::nullopt;
}

const Companion* TableFiles::companion(std::string_view extension) const {
  // The comparison is exact, and companions store upper-case extensions, so callers must pass
  // upper case, as nameFor does.
  for (const Companion& c : companions)
    if (c.extension == extension) return &c;
  return nullptr;
}

std::vector<std::string> TableFiles::fileNames() const {
  std::vector<std::string> names{dbName};
  for (const Companion& c : companions) names.push_back(c.name);
  return names;
}

std::string TableFiles::nameFor(std::string_view extension) const {
  if (const Companion* c = companion(upperAscii(extension))) return c->name;
  const std::string dbExt = splitExtension(dbName).second;
  // Only the first letter of the .DB's extension decides: "memo.db" with "px" gives "memo.px",
  // "ORDERS.DB" gives "ORDERS.PX". A companion already on disk is returned as it is spelled there.
  const bool lower = !dbExt.empty() && dbExt[0] >= 'a' && dbExt[0] <= 'z';
  std::string ext(extension);
  for (char& ch : ext) ch = static_cast<char>(lower ? std::tolower(static_cast<unsigned char>(ch))
                                                    : std::toupper(static_cast<unsigned char>(ch)));
  return baseName + "." + ext;
}

px::Status nativeTablePath(std::string_view cp932Path, std::string& nativePath) {
  const std::optional<std::string> native = codepage::nativePath(cp932Path);
  if (!native)
    return px::Status::failure(px::Code::kInvalidArgument, "table path",
                               "the path is not valid code page 932 text");
  nativePath = *native;
  return px::Status::success();
}

px::Status locateTable(px::FileSystem& fileSystem, std::string_view cp932Path, TableFiles& out) {
  std::string path;
  if (px::Status s = nativeTablePath(cp932Path, path); !s.ok()) {
    // The file system is set even on failure, as locateTableAt does on each of its returns.
    out = TableFiles{};
    out.fileSystem = &fileSystem;
    return s;
  }
  return locateTableAt(fileSystem, path, out);
}

px::Status locateTableAt(px::FileSystem& fileSystem, const std::string& path, TableFiles& out) {
  // Resetting first keeps every return, failures included, free of fields from an earlier table.
  out = TableFiles{};
  out.fileSystem = &fileSystem;
  if (path.empty())
    return px::Status::failure(px::Code::kInvalidArgument, "table path", "the path is empty");
  if (path.back() == '/')
    return px::Status::failure(px::Code::kFileNotFound, path, "the path names a directory, not a table");
  const std::size_t slash = path.rfind('/');
  // Split at the last '/': "ORDERS.DB" -> ".", "/ORDERS.DB" -> "/", "/srv/a/ORDERS.DB" ->
  // "/srv/a".
  const std::string named = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const std::string given = slash == std::string::npos ? path : path.substr(slash + 1);
  // Links and ".." in the directory the caller named are followed here, once: every write below it
  // then starts from the directory itself and follows no link.
  std::string resolved;
  if (px::Status s = fileSystem.resolveDirectory(named, resolved); !s.ok()) {
    if (s.code == px::Code::kDirectoryNotFound)
      return px::Status::failure(px::Code::kFileNotFound, path, "the table's directory does not exist");
    return s;
  }
  // Storing the root as empty makes pathOf give "/ORDERS.DB" rather than "//ORDERS.DB".
  out.directory = resolved == "/" ? std::string() : resolved;  // pathOf adds the '/'

  auto [stem, ext] = splitExtension(given);
  std::vector<std::string> names;  // the family's, sorted
  if (px::Status listed = fileSystem.listFamily(resolved, stem, names); !listed.ok()) {
    if (listed.code == px::Code::kDirectoryNotFound)
      return px::Status::failure(px::Code::kFileNotFound, path, "the table's directory does not exist");
    return listed;
  }

  if (ext.empty()) {
    // "ORDERS" names ORDERS.DB (any letter case of the extension).
    for (const std::string& n : names) {
      auto [s, e] = splitExtension(n);
      // The stem must match exactly; only the extension's case is ignored. "ORDERS" finds
      // "ORDERS.db" but not "orders.DB".
      if (s == stem && upperAscii(e) == "DB") { out.dbName = n; break; }
    }
    if (out.dbName.empty())
      return px::Status::failure(px::Code::kFileNotFound, path + ".DB", "there is no such table");
  } else {
    // The extension is checked without regard to case, but the lookup below is exact: "ORDERS.db"
    // must exist spelled so.
    if (upperAscii(ext) != "DB")
      return px::Status::failure(px::Code::kNotParadox, path,
                                 "a Paradox table is a .DB file, not ." + ext);
    if (std::find(names.begin(), names.end(), given) == names.end())
      return px::Status::failure(px::Code::kFileNotFound, path, "there is no such table");
    out.dbName = given;
  }
  // In both branches the .DB's stem equals this stem, so baseName is spelled as on disk.
  out.baseName = stem;

  for (const std::string& n : names) {
    auto [s, e] = splitExtension(n);
    if (e.empty() || !equalsIgnoringAsciiCase(s, stem)) continue;
    const std::optional<CompanionKind> kind = companionKind(e);
    if (!kind) continue;
    const std::string upper = upperAscii(e);
    // Two files differing only in case ("A.PX", "a.px"): the one spelled like the .DB wins.
    auto same = std::find_if(out.companions.begin(), out.companions.end(),
                             [&](const Companion& c) { return c.extension == upper; });
    if (same != out.companions.end()) {
      // Example with stem "fk1": "FK1.PX" is stored first, then "fk1.px" matches the stem exactly
      // while "FK1" does not, so its name replaces the stored one.
      if (s == stem && splitExtension(same->name).first != stem) same->name = n;
      continue;
    }
    out.companions.push_back(Companion{*kind, upper, n});
  }
  // The listing is sorted by file name, which differs from the upper-case extension order when
  // cases are mixed ("a.px" before "A.MB" is not guaranteed), hence the sort.
  std::sort(out.companions.begin(), out.companions.end(),
            [](const Companion& a, const Companion& b) { return a.extension < b.extension; });
  return px::Status::success();
}

px::Status sideTableName(const char* cp932Name, const char* role, std::string& utf8Name) {
  if (cp932Name == nullptr)
    return px::Status::failure(px::Code::kInvalidArgument, role, "no side-table name was given");
  const std::string_view name(cp932Name);
  const std::optional<std::string> utf8 = codepage::cp932ToUtf8(name);
  // The length limit applies to the code-page-932 bytes, not the UTF-8. `utf8` is dereferenced
  // only after the `!utf8` test has passed.
  if (name.empty() || !utf8 || *utf8 == "." || *utf8 == ".." ||
      utf8->find_first_of("/\\") != std::string::npos || name.size() > 255)
    return px::Status::failure(px::Code::kInvalidArgument, role,
                               "\"" + (utf8 ? *utf8 : std::string("?")) +
                                   "\" is not a plain file name; side tables are placed only in the "
                                   "table's recovery folder");
  utf8Name = *utf8;
  return px::Status::success();
}

std::string stemOf(std::string_view fileName) { return splitExtension(fileName).first; }
std::string extensionOf(std::string_view fileName) { return splitExtension(fileName).second; }

}  // namespace vell
