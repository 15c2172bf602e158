// The alias configuration: where the file is, and what it says.
//
// The file is UTF-8 text, one section per alias in file order:
//   [Name]
//   TYPE = STANDARD
//   PATH = /dir
//   DESCRIPTION = text      (optional)
// Blank lines and lines starting with '#' or ';' are ignored; keys are matched in any letter
// case; names and values lose the blanks around them and are otherwise kept as written.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mervo/status.h"

namespace narv {

// One alias, every text already in code page 932 and within its field of NarvDatabaseDesc.
struct Alias {
  std::string name;         // 1 to 32 bytes
  std::string type;         // 1 to 32 bytes
  std::string path;         // 1 to 260 bytes
  std::string description;  // 0 to 32 bytes
};

inline constexpr std::size_t kNameBytes = 32;
inline constexpr std::size_t kTypeBytes = 32;
inline constexpr std::size_t kPathBytes = 260;
inline constexpr std::size_t kDescriptionBytes = 32;
// A configuration file larger than this is refused rather than read.
inline constexpr std::size_t kMaxConfigBytes = 1 << 20;

// Reads the aliases of a configuration text. shownName names the file in the failure's entry
// ("<shownName>:<line>: <what>"). On failure, aliases holds nothing useful.
mervo::Status parseConfiguration(std::string_view text, const std::string& shownName,
                              std::vector<Alias>& aliases);

// The configuration file to read, as the environment names it. nullopt: no file, no aliases.
// A path: NARV_CONFIG's value (whether or not it exists), or the first of
// $XDG_CONFIG_HOME/narv/narv.conf (~/.config/narv/narv.conf when unset or not absolute) and
// /etc/narv/narv.conf that exists. mustExist tells which of the two it was.
struct ConfigLocation {
  std::string path;  // native (UTF-8)
  bool mustExist;    // named by NARV_CONFIG
};
std::optional<ConfigLocation> findConfiguration();

// Finds and reads the configuration. No file: success with no aliases.
mervo::Status loadConfiguration(std::vector<Alias>& aliases);

}  // namespace narv
