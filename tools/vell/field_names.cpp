/*
 * Decodes a checked table's field names to UTF-8 once, then answers each finding's field number
 * with its name.
 */
#include "field_names.h"

#include "text_decoder.h"

namespace vell::cli {

FieldNames::FieldNames(const vell::VerifyReport& verdict) : tableFile_(verdict.tableFile) {
  if (verdict.fieldNames.empty()) return;
  const TextDecoder decoder(verdict.codePage);
  for (const std::string& name : verdict.fieldNames) names_.push_back(decoder.toUtf8(name));
}

std::string_view FieldNames::of(const px::Finding& finding) const {
  // Findings about another file, or with a negative field, get an empty name.
  if (finding.field < 0 || finding.file != tableFile_) return {};
  const auto i = static_cast<std::size_t>(finding.field);
  return i < names_.size() ? std::string_view(names_[i]) : std::string_view();
}

}  // namespace vell::cli
