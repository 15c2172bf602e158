// The names of a checked table's fields in UTF-8, to write beside the field numbers of its findings.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "paradox/findings.h"
#include "vell32/operations.h"

namespace vell::cli {

class FieldNames {
 public:
  explicit FieldNames(const vell::VerifyReport& verdict);

  // The name of the finding's field; empty when it is about no field of the table (a finding of
  // an index numbers the index's fields) or the name is not known.
  std::string_view of(const px::Finding& finding) const;

 private:
  std::string tableFile_;
  std::vector<std::string> names_;
};

}  // namespace vell::cli
