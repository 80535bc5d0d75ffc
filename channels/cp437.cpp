// SPDX-License-Identifier: MIT
#include "channels/cp437.h"

namespace yarnspin {
namespace {

// CP437's characters from byte 128 up.
constexpr std::array<char32_t, 128> kUpperHalf = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// What a first byte tells about its sequence: the total length, and the range its second byte must
// lie in. Third and fourth bytes may be anything from 0x80 to 0xBF.
struct Lead {
  std::size_t length;  // 0: not the first byte of a sequence
  std::uint8_t secondLow;
  std::uint8_t secondHigh;
};

// The well-formed UTF-8 sequences by their first byte: the second byte's
// range leaves out overlong forms, surrogates and characters past U+10FFFF.
Lead leadOf(std::uint8_t byte) {
  // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII.
  if (byte >= 0xC2 && byte <= 0xDF) return {2, 0x80, 0xBF};
  if (byte == 0xE0) return {3, 0xA0, 0xBF};
  // Has to stand before the general three-byte case, whose range includes 0xED and would let
  // surrogates in.
  if (byte == 0xED) return {3, 0x80, 0x9F};
  if (byte >= 0xE1 && byte <= 0xEF) return {3, 0x80, 0xBF};
  if (byte == 0xF0) return {4, 0x90, 0xBF};
  if (byte >= 0xF1 && byte <= 0xF3) return {4, 0x80, 0xBF};
  if (byte == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

// Each byte after the first carries six bits of the character: U+2502 comes out as 0xE2 0x94 0x82.
void appendUtf8(std::string& out, char32_t c) {
  auto put = [&out](std::uint32_t value) { out.push_back(static_cast<char>(value)); };
  if (c < 0x80) {
    put(c);
  } else if (c < 0x800) {
    put(0xC0 | (c >> 6));
    put(0x80 | (c & 0x3F));
  } else {
    // CP437 has nothing past the Basic Multilingual Plane.
    put(0xE0 | (c >> 12));
    put(0x80 | ((c >> 6) & 0x3F));
    put(0x80 | (c & 0x3F));
  }
}

}  // namespace

char32_t unicodeOfCp437(std::uint8_t byte) {
  return byte < 0x80 ? char32_t{byte} : kUpperHalf[byte - 0x80];
}

// Searches the table from the start, so the index found plus 0x80 is the byte. ASCII characters
// give nothing, and the folder never asks for one: the shortest sequence it accepts stands for
// U+0080.
std::optional<std::uint8_t> cp437OfUnicode(char32_t character) {
  for (std::size_t i = 0; i < kUpperHalf.size(); ++i) {
    if (kUpperHalf[i] == character) return static_cast<std::uint8_t>(0x80 + i);
  }
  return std::nullopt;
}

std::string utf8FromCp437(std::string_view bytes) {
  std::string out;
  // A lower bound only: a byte from 128 up grows to two or three bytes.
  out.reserve(bytes.size());
  for (char c : bytes) appendUtf8(out, unicodeOfCp437(static_cast<std::uint8_t>(c)));
  return out;
}

// With nothing held, a byte either passes straight through or opens a sequence. With a sequence
// held, it extends, completes or breaks it.
std::string Utf8Folder::take(std::uint8_t byte) {
  if (count_ == 0) {
    Lead lead = leadOf(byte);
    if (lead.length == 0) return std::string(1, static_cast<char>(byte));
    bytes_[0] = byte;
    count_ = 1;
    length_ = lead.length;
    secondLow_ = lead.secondLow;
    secondHigh_ = lead.secondHigh;
    return {};
  }
  // Only the second byte has a range that depends on the first.
  std::uint8_t low = count_ == 1 ? secondLow_ : 0x80;
  std::uint8_t high = count_ == 1 ? secondHigh_ : 0xBF;
  if (byte < low || byte > high) {
    // The byte that broke the sequence off may start one of its own.
    std::string out = expire();
    // Goes one level deep at most, since expire has emptied the folder. After 0xE2 0x95, a 0xC3
    // returns those two bytes and is then held as a new start.
    return out + take(byte);
  }
  bytes_[count_++] = byte;
  if (count_ < length_) return {};
  // The shift leaves just the character bits of the first byte: 0x1F, 0x0F or 0x07 for lengths 2,
  // 3 and 4. For 0xC3 0xA9 that is 3, then 3 * 64 + 0x29 = 0xE9, which folds to 0x82.
  char32_t character = bytes_[0] & (0x7F >> length_);
  for (std::size_t i = 1; i < length_; ++i) character = (character << 6) | (bytes_[i] & 0x3F);
  count_ = 0;
  std::optional<std::uint8_t> folded = cp437OfUnicode(character);
  return std::string(1, folded ? static_cast<char>(*folded) : '?');
}

// Returns an empty string when nothing is held, so it may be called at any time.
std::string Utf8Folder::expire() {
  std::string out(reinterpret_cast<const char*>(bytes_.data()), count_);
  count_ = 0;
  return out;
}

std::string foldedToCp437(std::string_view text) {
  Utf8Folder folder;
  std::string folded;
  for (char c : text) folded += folder.take(static_cast<std::uint8_t>(c));
  // Without the last expire, a sequence cut off by the end of the text would be lost.
  return folded + folder.expire();
}

}  // namespace yarnspin
