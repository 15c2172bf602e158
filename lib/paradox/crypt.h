// The block transform of password-protected tables.
//
// Only the header of a protected file is plain. Each data block of a .DB/.X (and of a .PX/.Y whose
// header holds a key) is transformed in 256-byte units that depend on the 32-bit key, the unit's
// index in the block and the block number; a .MB is transformed as a whole, in 256-byte units that
// depend on the key only. Reading needs only the key the header holds, not the password.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace px {

// In place. `block` is one whole block (a multiple of 256 bytes; a trailing part shorter than 256
// bytes is left as it is); blockNumber is the 1-based block number.
void decryptBlock(std::span<std::uint8_t> block, std::uint32_t key, std::uint32_t blockNumber);
void encryptBlock(std::span<std::uint8_t> block, std::uint32_t key, std::uint32_t blockNumber);

// In place, for .MB bytes starting at a multiple of 256 from the start of the file.
void decryptMemo(std::span<std::uint8_t> bytes, std::uint32_t key);
void encryptMemo(std::span<std::uint8_t> bytes, std::uint32_t key);

// The key a password gives, as stored in the header; 0 for an empty password. The password itself
// is never stored by this library.
std::uint32_t keyFromPassword(std::string_view password);

}  // namespace px
