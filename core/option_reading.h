// SPDX-License-Identifier: MIT
// A program's command line read by getopt_long in GNU's conventions (long
// options abbreviated, "--name=value", "--" before operands), options and
// operands handed over in the order given, and getopt_long's complaints in
// glibc's own words.
#pragma once

#include <getopt.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace yarnspin {

// Reads `arguments` (argv without the program's name) against `options`, a
// table whose entries have `name` (without "--"), `letter` (0: none) and
// `takesValue`. Hands each option to `onOption(entry, value)` (value empty
// when it takes none) and each operand to `onOperand(operand)`, and reads
// no further once `done()` says so (the reader's own error or a request).
// Returns getopt_long's complaint as "PROGRAM: TEXT", or empty.
template <typename Option, typename OnOption, typename OnOperand, typename Done>
std::string readOptions(std::string_view program, std::span<const Option> options,
                        std::span<const std::string> arguments, OnOption onOption,
                        OnOperand onOperand, Done done) {
  // getopt_long returns a long option as kLongCode + its index in `options`
  // and a short one as its letter, so that a failure's optopt tells the two
  // apart; an operand comes back as kOperandCode.
  constexpr int kLongCode = 256;
  constexpr int kOperandCode = 1;
  const int count = static_cast<int>(options.size());
  auto fail = [&](std::string_view text) {
    return std::string(program) + ": " + std::string(text);
  };
  auto letter = [](int code) { return std::string(1, static_cast<char>(code)); };

  // The short options start with '-', so that each operand comes back in its
  // place among the options whatever POSIXLY_CORRECT says, and then ':', so
  // that a missing value is told apart from an unknown option.
  std::string shortOptions = "-:";
  std::vector<option> longOptions;
  for (int index = 0; index < count; ++index) {
    const Option& known = options[index];
    if (known.letter != 0) {
      shortOptions += known.letter;
      if (known.takesValue) shortOptions += ':';
    }
    longOptions.push_back({known.name, known.takesValue ? required_argument : no_argument, nullptr,
                           kLongCode + index});
  }
  longOptions.push_back({nullptr, 0, nullptr, 0});

  // A long option that is none of ours, or an abbreviation of more than one.
  auto unknownLong = [&](std::string_view argument) {
    std::string_view name = argument.substr(2, argument.find('=') - 2);
    std::string possibilities;
    int matches = 0;
    for (const Option& known : options) {
      if (!name.empty() && std::string_view(known.name).starts_with(name)) {
        possibilities += " '--" + std::string(known.name) + "'";
        ++matches;
      }
    }
    if (matches > 1) {
      return fail("option '--" + std::string(name) +
                  "' is ambiguous; possibilities:" + possibilities);
    }
    return fail("unrecognized option '" + std::string(argument) + "'");
  };
  auto findShort = [&](int code) -> const Option* {
    for (const Option& known : options) {
      if (known.letter != 0 && known.letter == code) return &known;
    }
    return nullptr;
  };

  // argv's form: the program's name first and a null pointer last.
  std::vector<std::string> words{std::string(program)};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(words.size());

  optind = 0;  // glibc starts afresh, forgetting where an earlier reading stopped
  opterr = 0;  // the program prints its own texts
  std::string error;
  while (error.empty() && !done()) {
    int code = getopt_long(argc, argv.data(), shortOptions.c_str(), longOptions.data(), nullptr);
    if (code == -1) break;
    // The argument getopt_long has just read to its end (an unknown long option's).
    std::string_view argument = argv[optind - 1];
    if (code == kOperandCode) {
      onOperand(std::string(optarg));
    } else if (code == ':') {
      error = optopt >= kLongCode
                  ? fail("option '--" + std::string(options[optopt - kLongCode].name) +
                         "' requires an argument")
                  : fail("option requires an argument -- '" + letter(optopt) + "'");
    } else if (code == '?') {
      if (optopt >= kLongCode) {
        error = fail("option '--" + std::string(options[optopt - kLongCode].name) +
                     "' doesn't allow an argument");
      } else if (optopt != 0) {
        error = fail("invalid option -- '" + letter(optopt) + "'");
      } else {
        error = unknownLong(argument);
      }
    } else if (code >= kLongCode && code < kLongCode + count) {
      onOption(options[code - kLongCode], std::string_view(optarg ? optarg : ""));
    } else if (const Option* known = findShort(code)) {
      onOption(*known, std::string_view(optarg ? optarg : ""));
    } else {
      error = fail("invalid option -- '" + letter(code) + "'");
    }
  }
  // What follows "--" is operands.
  for (int index = optind; index < argc && error.empty() && !done(); ++index) {
    onOperand(std::string(argv[index]));
  }
  return error;
}

}  // namespace yarnspin
