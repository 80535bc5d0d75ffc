// SPDX-License-Identifier: MIT
#include "tests/support/host_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

#include "testing/printable.h"

namespace yarnspin::testing {
namespace {

// The end goes between lines, and after the last one only if lastLineEnded is set: "a" and "b"
// with "\n" give "a\nb" without it. No lines give an empty string.
std::string joinLines(const std::vector<std::string>& lines, const std::string& end,
                      bool lastLineEnded) {
  std::string bytes;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    bytes += lines[i];
    if (i + 1 < lines.size() || lastLineEnded) bytes += end;
  }
  return bytes;
}

}  // namespace

std::string doorSys(const DoorSysFields& f) {
  int seconds = 0;
  try {
    seconds = std::stoi(f.minutes) * 60;
  } catch (...) {
    seconds = 0;
  }
  // The 52 lines of a Linux BBS's DOOR.SYS, ten to a row; the fields below
  // replace lines 1 (port), 2 and 5 (speed), 4 (node), 10 (name), 18
  // (seconds left) and 19 (minutes left). Line 36 is the alias.
  std::vector<std::string> all;
  std::istringstream lines(
      "COM1:\n38400\n8\n1\n38400\nY\nY\nY\nY\nAnn Lee\n"
      "Springfield, IL\n555-0100\n555-0101\nSECRETPW\n50\n12\n12/22/26\n3600\n60\nGR\n"
      "24\nN\n1,2,3,4,5\n7\n12/31/99\n1\nY\n0\n0\n0\n"
      "9999\n12/01/26\n/bbs/files\n/bbs/data\nSysop Name\nQuill\n00:05\nY\nY\nY\n"
      "14\n0\n12/22/26\n00:00\n00:00\n9999\n0\n0\n0\nA note\n"
      "0\n0\n");
  // getline drops the line feeds of the template; joinLines puts f.lineEnd in their place.
  for (std::string line; std::getline(lines, line);) all.push_back(line);
  all[0] = f.port;
  all[1] = all[4] = f.speed;
  all[3] = f.node;
  all[9] = f.name;
  all[17] = std::to_string(seconds);
  all[18] = f.minutes;
  int count = f.lines;
  // The count is held between 0 and the lines there are: 60 gives 52 and -1 gives an empty file.
  if (count > static_cast<int>(all.size())) count = static_cast<int>(all.size());
  all.resize(static_cast<std::size_t>(count < 0 ? 0 : count));
  return joinLines(all, f.lineEnd, f.lastLineEnded);
}

std::string door32Sys(const Door32SysFields& f) {
  std::vector<std::string> all = {f.commType, f.handle, f.speed, "Test BBS 1.0",
                                  "1",        f.name,   "Quill", "50",
                                  f.minutes,  "1",      f.node};
  int count = f.lines;
  if (count > static_cast<int>(all.size())) count = static_cast<int>(all.size());
  all.resize(static_cast<std::size_t>(count < 0 ? 0 : count));
  return joinLines(all, f.lineEnd, f.lastLineEnded);
}

std::vector<LogLine> parseLog(std::string_view bytes) {
  // Checks the shape only, so a month of 13 passes. The dot does not match a carriage return, so a
  // line ended by CR LF is reported as malformed.
  static const std::regex form(R"(^(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}) node (\d+): (.*)$)");
  std::vector<LogLine> lines;
  std::string_view rest = bytes;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    // An unfinished last line fails the test but is still parsed, and is kept if its form is
    // right.
    if (end == std::string_view::npos) {
      ADD_FAILURE() << "log line without a line feed: \"" << printable(rest) << "\"";
      end = rest.size();
    }
    std::string line(rest.substr(0, end));
    // Skips the line feed as well, except after an unfinished last line, where there is none to
    // skip.
    rest.remove_prefix(end < rest.size() ? end + 1 : end);
    std::smatch match;
    if (std::regex_match(line, match, form)) {
      lines.push_back({match[1], std::stoi(match[2]), match[3]});
    } else {
      ADD_FAILURE() << "log line not in the form \"YYYY-MM-DD HH:MM:SS node N: TEXT\": \""
                    << printable(line) << "\"";
    }
  }
  return lines;
}

std::vector<LogLine> readLog(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return parseLog(bytes.str());
}

std::time_t logLineEpoch(const LogLine& line, long utcOffsetSeconds) {
  std::tm fields{};
  // All six numbers must be read; otherwise the test fails and the result is 0.
  if (std::sscanf(line.time.c_str(), "%d-%d-%d %d:%d:%d", &fields.tm_year, &fields.tm_mon,
                  &fields.tm_mday, &fields.tm_hour, &fields.tm_min, &fields.tm_sec) != 6) {
    ADD_FAILURE() << "bad log time " << line.time;
    return 0;
  }
  // std::tm counts years from 1900 and months from 0.
  fields.tm_year -= 1900;
  fields.tm_mon -= 1;
  // timegm reads the fields as UTC, so the offset is taken off afterwards: 01:00:00 on 1970-01-01
  // at 3600 east gives 3600 - 3600 = 0. The test's own time zone plays no part.
  return timegm(&fields) - utcOffsetSeconds;
}

}  // namespace yarnspin::testing
