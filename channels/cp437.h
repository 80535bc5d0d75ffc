// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace yarnspin {

// The Unicode character of CP437 byte `byte` from 128 up (0xB3 is U+2502).
char32_t unicodeOfCp437(std::uint8_t byte);

// The CP437 byte from 128 up whose character is `character`; nothing for a
// character that CP437 does not have there. The graphic forms CP437 gives
// the control bytes (U+263A at 1, U+2302 at 127) are not taken: a byte
// below 128 is never the result.
std::optional<std::uint8_t> cp437OfUnicode(char32_t character);

// `bytes` with every byte from 128 up written as the UTF-8 of its CP437
// character; bytes below 128 stay as they are.
std::string utf8FromCp437(std::string_view bytes);

// Turns a caller's UTF-8 into CP437 as the bytes come, one at a time. A
// valid UTF-8 sequence of two to four bytes becomes one byte: its character's
// CP437 byte, or '?' when CP437 has no such character. Any other byte passes
// as it is: ASCII, a byte that cannot start a sequence (a lone continuation
// byte, 0xC0, 0xC1, 0xF5 up), and the bytes of a sequence that another byte
// breaks off (an overlong form, a surrogate, past U+10FFFF) or whose time ran
// out. Nothing here waits: the caller of expire() keeps the time.
class Utf8Folder {
 public:
  // Takes the caller's next byte; returns the bytes to hand on now, in the
  // order they came. Returns nothing while a sequence is incomplete.
  std::string take(std::uint8_t byte);
  // The incomplete sequence is given up: returns its bytes as they came.
  std::string expire();
  // How many bytes of an incomplete sequence are held: 1 right after the
  // sequence's first byte.
  std::size_t held() const { return count_; }

 private:
  std::array<std::uint8_t, 4> bytes_{};
  std::size_t count_ = 0;
  std::size_t length_ = 0;      // of the sequence held
  std::uint8_t secondLow_ = 0;  // the range of its second byte
  std::uint8_t secondHigh_ = 0;
};

// `text` as a caller's typing of it is taken: each valid UTF-8 sequence as
// its CP437 byte (or '?'), every other byte as it is, a sequence that the
// text cuts short as its bytes.
std::string foldedToCp437(std::string_view text);

}  // namespace yarnspin
