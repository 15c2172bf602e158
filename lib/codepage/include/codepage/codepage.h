// Text in the program's 8-bit character set (code page 932) and in the file system's (UTF-8).
// The libraries take and give code-page-932 bytes and talk UTF-8 to the operating system; these
// two conversions are the only place where that happens.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace codepage {

// nullopt when the bytes are not valid in the source encoding or cannot be held by the target.
std::optional<std::string> cp932ToUtf8(std::string_view cp932);
std::optional<std::string> utf8ToCp932(std::string_view utf8);

// A path from a caller (code page 932, '\' or '/' as separators) as the file system wants it:
// UTF-8 with '/' separators. nullopt when the bytes are not valid code page 932.
std::optional<std::string> nativePath(std::string_view cp932Path);

}  // namespace codepage
