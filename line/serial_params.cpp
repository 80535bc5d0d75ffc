// SPDX-License-Identifier: MIT
#include "line/serial_params.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "base/run_error.h"

namespace yarnspin {
namespace {

// Turns a comma-separated parameter text into line settings or throws on the first field that does
// not fit. The text is cut into cleaned fields, then speed, parity, data bits and stop bits are
// checked in that order. A field that is not empty overwrites its default. The order matters
// because the parity rule for 8 data bits and the default stop bits both use values settled before
// them.
constexpr std::array<int, 11> kSpeeds = {75,   110,  150,  300,  600,  1200,
                                         1800, 2400, 4800, 9600, 19200};

struct Rejection {
  ErrorDetail about;
  // Never returns, so code after a rejected number may read the optional without another test.
  [[noreturn]] void operator()(std::string why) const {
    ErrorDetail detail = about;
    detail.reason = std::move(why);
    throw RunError(ErrorCode::BadFileName, std::move(detail));
  }
};

// The fields of the text, with spaces and tabs taken out and letters upper-cased.
std::vector<std::string> fieldsOf(std::string_view text) {
  // Starting with one empty field keeps back() valid for an empty text or a leading comma.
  std::vector<std::string> fields(1);
  for (char c : text) {
    // Blanks inside a field go too, so " 96 00 " reads as 9600.
    if (c == ' ' || c == '\t') continue;
    if (c == ',') {
      fields.emplace_back();
    } else {
      fields.back().push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
  }
  return fields;
}

// The speeds the line takes, for the report of one it does not:
// "75, 110, ... 9600 or 19200".
std::string speedList() {
  std::string list;
  for (std::size_t i = 0; i < kSpeeds.size(); ++i) {
    if (i > 0) list += i + 1 == kSpeeds.size() ? " or " : ", ";
    list += std::to_string(kSpeeds[i]);
  }
  return list;
}

// A whole number of at most 65,535, or nothing.
std::optional<int> parseNumber(const std::string& field) {
  // An empty field would give 0, so callers test for empty first.
  long value = 0;
  for (char c : field) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // Testing after each digit keeps the value under 655,360, so a long digit string cannot
    // overflow.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<int>(value);
}

}  // namespace

LineSettings parseParameterText(std::string_view text, int port, std::string_view name) {
  const Rejection reject{{"COM" + std::to_string(port), std::string(name), {}}};
  std::vector<std::string> fields = fieldsOf(text);
  // A field past the end reads as empty and so takes its default.
  auto field = [&](std::size_t i) { return i < fields.size() ? fields[i] : std::string(); };
  LineSettings settings;

  if (std::string speed = field(0); !speed.empty()) {
    std::optional<int> number = parseNumber(speed);
    if (!number || std::find(kSpeeds.begin(), kSpeeds.end(), *number) == kSpeeds.end()) {
      reject("the speed " + speed + " is not one the line takes: " + speedList());
    }
    settings.speed = *number;
  }

  if (std::string parity = field(1); !parity.empty()) {
    if (parity == "N")
      settings.parity = Parity::None;
    else if (parity == "O")
      settings.parity = Parity::Odd;
    else if (parity == "E")
      settings.parity = Parity::Even;
    else if (parity == "M")
      settings.parity = Parity::Mark;
    else if (parity == "S")
      settings.parity = Parity::Space;
    else
      reject("the parity " + parity + " is not one of N O E M S");
  }

  if (std::string bits = field(2); !bits.empty()) {
    std::optional<int> number = parseNumber(bits);
    if (!number || *number < 5 || *number > 8) reject("data bits " + bits + " are not 5 to 8");
    settings.dataBits = *number;
  }
  // Compares final values, so "2400,,8" is rejected for its default even parity.
  if (settings.dataBits == 8 && settings.parity != Parity::None) {
    reject("8 data bits take no parity");
  }

  // Needs the final speed: 110 gives 2, 150 gives 1. A fourth field then overrides it.
  settings.stopBits = settings.speed <= 110 ? 2 : 1;
  if (std::string stop = field(3); !stop.empty()) {
    std::optional<int> number = parseNumber(stop);
    // An optional without a value equals neither number, so text that is not a number is rejected
    // here too.
    if (number != 1 && number != 2) reject("stop bits " + stop + " are not 1 or 2");
    settings.stopBits = *number;
  }
  return settings;
}

}  // namespace yarnspin
