// SPDX-License-Identifier: MIT
// Story files for the benchmark, made up of plain words from a fixed seed, so
// that every run (and every machine) reads the same bytes.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace yarnspin::bench {

struct StoryShape {
  std::uint64_t targetBytes = 0;  // the story grows until it holds at least this much
  std::size_t shortestText = 18;
  std::size_t longestText = 58;
  std::uint64_t seed = 1;
};

struct MadeStory {
  std::uint64_t bytes = 0;
  std::uint64_t lines = 0;
};

// The reader's whole output for a story, as a file of bytes, and where each
// of its pages ends (each end is just past a pause). `clear` is what clears
// each page's screen: the classic start-up's, or host mode's.
struct ReaderOutput {
  std::string path;
  std::string clear = "\f\r";
  std::vector<std::uint64_t> pageEnds;
  std::uint64_t bytes() const { return pageEnds.empty() ? 0 : pageEnds.back(); }
};

// Writes a story to `path`. For each of `readers`, also writes the pages that
// the story reader shows for it to its path and notes their ends.
MadeStory makeStory(const std::string& path, const StoryShape& shape,
                    std::initializer_list<ReaderOutput*> readers = {});

// A story of exactly `lines` lines of the usual length.
MadeStory makeStoryOfLines(const std::string& path, std::uint64_t lines, std::uint64_t seed);

}  // namespace yarnspin::bench
