// The names of a checked table's fields in UTF-8, to write beside the field numbers of its findings.
#pragma once

#include <string>

#include "paradox/findings.h"
#include "text_decoder.h"
#include "vell32/operations.h"

namespace vell::cli {

class FieldNames {
 public:
  explicit FieldNames(const vell::VerifyReport& verdict) : verdict_(verdict), decoder_(verdict.codePage) {}

  // The name of the finding's field; empty when it is about no field of the table or has no name.
  std::string of(const px::Finding& finding) const {
    const std::string* name = vell::storedFieldName(finding, verdict_);
    return name == nullptr ? std::string() : decoder_.toUtf8(*name);
  }

 private:
  const vell::VerifyReport& verdict_;
  TextDecoder decoder_;
};

}  // namespace vell::cli
