// The engine's Japanese texts, in code page 932: one for every status code, and the detail
// lines the engine puts into the entries of its own failures.
#pragma once

#include <cstdint>

namespace narv {

// The text for a status code; null when the code is not one of mervo::Code.
const char* codeText(std::uint16_t code);

// Detail lines of the engine's own failure entries ("<file>:<line>: <detail>").
enum class Detail {
  kNotText,
  kBadLine,
  kEmptyAliasName,
  kAliasNameTooLong,
  kDuplicateAlias,
  kKeyOutsideSection,
  kUnknownKey,
  kDuplicateKey,
  kMissingType,
  kMissingPath,
  kEmptyValue,
  kTypeTooLong,
  kPathTooLong,
  kDescriptionTooLong,
  kNotRepresentable,
  kFileTooLarge,
  kNotRegularFile,
  kConfigNamedMissing,
  kCannotRead,
  kNoSuchAlias,
  kNotDirectoryAlias,
  kNoSuchDirectory,
  kCannotReadDirectory,
  kFileNameNotRepresentable,
  kNameNotCp932,
  kCount,  // not a detail: the number of them
};

const char* detailText(Detail detail);

}  // namespace narv
