// Small helpers for code-page-932 text inside the engine.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace narv {

// The length of the longest prefix of text that holds at most limit bytes and does not end in
// the middle of a double-byte character.
std::size_t cp932Prefix(std::string_view text, std::size_t limit);

// Text from the file system (UTF-8, or any bytes) made fit for a message in code page 932: each
// character that code page 932 cannot hold exactly, and each byte that is not UTF-8, becomes '?'.
std::string shownFromUtf8(std::string_view utf8);
// Bytes from a caller made fit for a message: valid code page 932 stays as it is; otherwise every
// byte above 0x7f becomes '?'.
std::string shownCp932(std::string_view cp932);

// UTF-8 in code page 932 only when the conversion leads back to the same UTF-8. Some characters
// share one code with another (U+301C and U+FF5E both become 0x8160, which reads back as U+FF5E),
// and a name of a file or directory that came back changed would name another one.
std::optional<std::string> cp932ForFileName(std::string_view utf8);

// Whether text is well-formed UTF-8.
bool isUtf8(std::string_view text);

// Copies text into a caller's buffer of size bytes, zero-terminated. Returns false, with the
// longest prefix that fits (whole characters only), when text does not fit.
bool copyOut(std::string_view text, char* buffer, std::size_t size);

}  // namespace narv
