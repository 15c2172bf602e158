#include "problem_list.h"

#include <unistd.h>

#include <memory>

#include "codepage/codepage.h"
#include "paradox/file_io.h"
#include "paradox/table_writer.h"
#include "vell32/messages.h"

namespace vell {
namespace {

bool isLeadByte(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// Converts character by character, so that one character outside code page 932 costs only itself.
std::string toCp932(const std::string& utf8) {
  if (std::optional<std::string> all = codepage::utf8ToCp932(utf8)) return *all;
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    const std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    const std::optional<std::string> one = codepage::utf8ToCp932(utf8.substr(i, len));
    out += one ? *one : std::string("?");
    i += len;
  }
  return out;
}

bool isAscii(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80 || c < 0x20) return false;
  return true;
}

// The name of the finding's field in UTF-8, when it is a field of the verdict's table whose name
// can be read: code page 932 names as they are, others where they are plain ASCII.
std::string fieldNameOf(const px::Finding& f, const VerifyReport& verdict) {
  const std::string* name = storedFieldName(f, verdict);
  if (name == nullptr) return {};
  if (verdict.codePage == 932) return codepage::cp932ToUtf8(*name).value_or(std::string());
  return isAscii(*name) ? *name : std::string();
}

// Wide enough for the longest kind's name, which it holds whole.
constexpr std::uint8_t kKindWidth = 64;

px::TableStructure problemListStructure(const std::string& name) {
  px::TableStructure s;
  s.fields = {
      {px::FieldType::kShort, 2, "Level"},     {px::FieldType::kAlpha, kKindWidth, "Kind"},
      {px::FieldType::kAlpha, 255, "Description"}, {px::FieldType::kAlpha, 64, "File"},
      {px::FieldType::kLong, 4, "Block"},      {px::FieldType::kLong, 4, "Record"},
      {px::FieldType::kAlpha, 64, "Field"},
  };
  s.versionId = px::kVersion7;
  s.blockSizeKb = 4;
  s.codePage = 932;
  s.tableName = name;
  return s;
}

}  // namespace

std::string cp932Field(const std::string& utf8, std::size_t limit) {
  std::string s = toCp932(utf8);
  std::size_t cut = 0;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t len = isLeadByte(static_cast<unsigned char>(s[i])) ? 2 : 1;
    if (i + len > limit) break;
    i += len;
    cut = i;
  }
  s.resize(std::min(cut, s.size()));
  return s;
}

px::Status writeProblemList(px::FileSystem& fileSystem, const std::string& folder, const std::string& name,
                            const VerifyReport& verdict) {
  const std::vector<LevelledFinding>& findings = verdict.findings;
  // Built in a folder of its own, then renamed over the earlier list: a reader sees the old list
  // or the new one, never half of one.
  const std::string temp = folder + "/.new-" + std::to_string(::getpid());
  if (px::Status s = fileSystem.makeDirectory(temp); !s.ok()) return s;
  const std::string tempPath = temp + "/" + name;
  px::WriterOptions options;
  options.fileSystem = &fileSystem;
  options.sync = true;
  std::size_t next = 0;
  px::Status written = px::writeTable(
      tempPath, problemListStructure(name), options,
      [&](std::uint64_t, px::RecordBuilder& r) {
        if (next >= findings.size()) return false;
        const LevelledFinding& lf = findings[next++];
        const px::Finding& f = lf.finding;
        const std::string fieldName = fieldNameOf(f, verdict);
        r.clear();
        r.setInteger(0, lf.level);
        r.setText(1, cp932Field(std::string(px::kindName(f.kind)), kKindWidth));
        r.setText(2, cp932Field(describeInJapanese(f, fieldName), 255));
        if (!f.file.empty()) r.setText(3, cp932Field(f.file, 64));
        if (f.block != 0) r.setInteger(4, f.block);
        if (f.record >= 0) r.setInteger(5, f.record + 1);
        if (f.field >= 0)
          r.setText(6, cp932Field(std::to_string(f.field + 1) + (fieldName.empty() ? "" : " " + fieldName), 64));
        return true;
      });
  px::Status moved = written.ok() ? fileSystem.rename(tempPath, folder + "/" + name) : written;
  if (moved.ok()) moved = fileSystem.syncDirectory(folder);
  // Whatever is left of the attempt goes.
  std::vector<std::string> rest;
  if (fileSystem.listDirectory(temp, rest).ok())
    for (const std::string& n : rest) fileSystem.remove(temp + "/" + n);
  fileSystem.removeDirectory(temp);
  return moved;
}

}  // namespace vell
