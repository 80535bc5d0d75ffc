/*
 * Turns the parameter text of a serial port, such as "2400,N,8", into LineSettings. The text is
 * cut at its commas, and the fields are then read by position: speed, parity, data bits, stop
 * bits. An empty or absent field leaves the default in place, and the default for stop bits
 * depends on the speed found before it. Any value that is not accepted ends the parse through
 * `reject`, as "Bad file name".
 */
#include "channels/serial_params.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <vector>

#include "channels/run_error.h"

namespace yarnspin {
namespace {

constexpr std::array<int, 11> kSpeeds = {75,   110,  150,  300,  600,  1200,
                                         1800, 2400, 4800, 9600, 19200};

[[noreturn]] void reject() {
  throw RunError(ErrorCode::BadFileName);
}

// The fields of the text, with spaces and tabs taken out and letters upper-cased.
std::vector<std::string> fieldsOf(std::string_view text) {
  std::vector<std::string> fields(1);
  for (char c : text) {
    if (c == ' ' || c == '\t') continue;
    if (c == ',') {
      fields.emplace_back();
    } else {
      fields.back().push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
  }
  return fields;
}

int parseNumber(const std::string& field) {
  long value = 0;
  for (char c : field) {
    if (c < '0' || c > '9') reject();
    value = value * 10 + (c - '0');
    // Tested after each digit, so `value` stays below 655,360 and cannot overflow however long the
    // field is.
    if (value > 65535) reject();
  }
  return static_cast<int>(value);
}

}  // namespace

LineSettings parseParameterText(std::string_view text) {
  std::vector<std::string> fields = fieldsOf(text);
  auto field = [&](std::size_t i) { return i < fields.size() ? fields[i] : std::string(); };
  LineSettings settings;

  if (std::string speed = field(0); !speed.empty()) {
    settings.speed = parseNumber(speed);
    if (std::find(kSpeeds.begin(), kSpeeds.end(), settings.speed) == kSpeeds.end()) reject();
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
      reject();
  }

  if (std::string bits = field(2); !bits.empty()) {
    settings.dataBits = parseNumber(bits);
    if (settings.dataBits < 5 || settings.dataBits > 8) reject();
  }
  // Stands outside the blocks above so that defaults are judged together with given values.
  if (settings.dataBits == 8 && settings.parity != Parity::None) reject();

  // Set before the fourth field is read, which may override it: "110" gives 2 stop bits, "110,,,1"
  // gives 1.
  settings.stopBits = settings.speed <= 110 ? 2 : 1;
  if (std::string stop = field(3); !stop.empty()) {
    settings.stopBits = parseNumber(stop);
    if (settings.stopBits != 1 && settings.stopBits != 2) reject();
  }
  return settings;
}

}  // namespace yarnspin
