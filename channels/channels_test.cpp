// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/run_error.h"
#include "channels/caller_line.h"
#include "channels/channel_table.h"
#include "channels/disk_channel.h"
#include "channels/display.h"
#include "testing/fake_host.h"
#include "testing/memory_file_system.h"

namespace yarnspin {
namespace {

using namespace std::string_literals;
using namespace std::chrono_literals;

// Drives the channel table, its disk and caller-line channels and the display helpers against
// files in memory and a fake wire that records what is sent, flushed and shut. The fixture builds
// a new set for each test, and the tests compare exact bytes, because terminals and existing data
// files depend on them. Error cases go through this helper, which turns a thrown RunError into its
// code. An operation that throws nothing is recorded as a failure, and the code then returned is
// only a filler. The tests of centring, defusing and error texts need no channels and run without
// the fixture.
template <typename F>
ErrorCode errorOf(F&& operation) {
  try {
    operation();
  } catch (const RunError& error) {
    return error.code();
  }
  ADD_FAILURE() << "no error raised";
  return ErrorCode::IllegalFunctionCall;
}

// Each test has files in memory and a caller's line of its own.
class ChannelsTest : public ::testing::Test {
 protected:
  // Closes what a test left open, dropping the failures. The body runs before the members are
  // destroyed, so the files and the wire are still there to be written to.
  ~ChannelsTest() override { channels_.closeAll(); }

  // The text leaves out the stop bits, and the first test below expects 1 for them.
  void openLine() { channels_.open(1, "COM1:2400,N,8", ChannelMode::Serial); }
  void write(const std::string& name, std::string bytes) { files_.write(name, std::move(bytes)); }
  std::string read(const std::string& name) const { return files_.read(name); }

  // The order of these members matters: the opener is built on the wire, and the table keeps
  // references to the files, the opener and the break watch. Being declared last, the table is
  // destroyed first.
  test_support::MemoryFileSystem files_;
  test_support::Wire wire_;
  test_support::FakeLineOpener lines_{wire_};
  test_support::ManualBreak breaks_;
  ChannelTable channels_{files_, lines_, ComDevices{}, breaks_};
};

TEST_F(ChannelsTest, DisplayIdiomsSendTheirBytes) {
  openLine();
  EXPECT_EQ(lines_.lastSettings, (LineSettings{2400, Parity::None, 8, 1}));
  ASSERT_EQ(lines_.opened.size(), 1u);
  EXPECT_EQ(lines_.opened[0].devicePath, "/dev/ttyS0");
  // Each call adds its own piece to the expected bytes: "\n\r" for the empty line, "\f\r" for the
  // clear, the colour code and "\r", "\n\r" for the blank line, then "x\r". A shown line starts
  // with its line feed after the text, while a printed one ends with the return alone.
  showLine(channels_, "");
  clearScreen(channels_);
  setColour(channels_, "[33m");
  blankLine(channels_);
  printLine(channels_, "x");
  EXPECT_EQ(wire_.sent, "\n\r\f\r\x1b[33m\r\n\rx\r");
}

TEST_F(ChannelsTest, TabToColumnCountsTheColumn) {
  openLine();
  struct Case {
    std::string before;
    std::int16_t k;
    std::string sent;
  };
  // Columns count from 1, so column 33 takes 32 spaces from the start of a line. After "abc" the
  // next column is 4, and one space reaches 5. After "abcdef" column 3 has been passed, so a
  // return goes first and then two spaces. Three backspaces after "ab" stop at the left edge, so
  // the "c" stands in column 1 and one space leads to 3. Byte 1 and the line feed do not move the
  // count: "ab" still leaves 2, one short of what column 4 needs.
  for (const Case& c : {Case{"", 33, std::string(32, ' ')}, Case{"", 1, ""}, Case{"", 0, ""},
                        Case{"", -5, ""}, Case{"abc", 5, " "}, Case{"abcdef", 3, "\r  "},
                        Case{"ab\b\b\bc", 3, " "}, Case{"ab\x01\n", 4, " "}}) {
    wire_.sent.clear();
    printText(channels_, c.before);
    tabToColumn(channels_, c.k);
    EXPECT_EQ(wire_.sent, c.before + c.sent) << c.before << " to " << c.k;
    printLine(channels_, "");  // back to column 0
  }
}

TEST(CentreColumn, RoundsHalfToEven) {
  // The column is half of 80 less the length, with a half going to the even neighbour: 21 gives
  // 29.5 and so 30, 23 gives 28.5 and so 28, 79 gives 0.5 and so 0. A text wider than the screen
  // is not clamped, and 200 gives -60.
  for (auto [length, column] : {std::pair{20, 30},
                                {21, 30},
                                {23, 28},
                                {0, 40},
                                {77, 2},
                                {78, 1},
                                {79, 0},
                                {80, 0},
                                {200, -60}}) {
    EXPECT_EQ(centreColumn(std::string(static_cast<std::size_t>(length), 'x')), column) << length;
  }
}

TEST(DefusedTyped, ShowsControlsAsCaretsAndKeepsOnlyColourAndBold) {
  struct Case {
    const char* name;
    std::string typed;
    std::string coloursKept;  // the reader's lines and the title
    std::string allShown;     // the listing and the deletion pass
  };
  // With colours kept, an escape survives only as the start of a complete sequence ending in "m"
  // whose parameters are each 0, 1, 22, 39, 49 or within 30-37, 40-47, 90-97 or 100-107. One other
  // parameter refuses the whole sequence, as in "1;8". A refused sequence loses just its escape
  // byte to a caret and the rest stays readable. 4294967327 is 2^32 + 31, so a parser that let 32
  // bits wrap would take it for red. Bytes from 128 up pass unchanged, since they are letters and
  // line drawing in the door's character set.
  const Case cases[] = {
      {"Plain", "a, b \x80\x9b\xe9\xff", "a, b \x80\x9b\xe9\xff", "a, b \x80\x9b\xe9\xff"},
      {"Empty", "", "", ""},
      {"ColoursAndBold", "\x1b[1;31mred\x1b[22;39;49m\x1b[0m", "\x1b[1;31mred\x1b[22;39;49m\x1b[0m",
       "^[1;31mred^[22;39;49m^[0m"},
      {"EveryKeptRangeEdge", "\x1b[30;37;40;47;90;97;100;107m", "\x1b[30;37;40;47;90;97;100;107m",
       "^[30;37;40;47;90;97;100;107m"},
      {"EmptyParametersAreZero", "\x1b[m\x1b[;31;m", "\x1b[m\x1b[;31;m", "^[m^[;31;m"},
      {"LeadingZeros", "\x1b[0031m", "\x1b[0031m", "^[0031m"},
      {"Conceal", "innocent words \x1b[8m", "innocent words ^[8m", "innocent words ^[8m"},
      {"BlinkReverseUnderline", "\x1b[5m\x1b[7m\x1b[4m", "^[5m^[7m^[4m", "^[5m^[7m^[4m"},
      {"BlackOnBlackTrueColour", "\x1b[38;2;0;0;0;48;2;0;0;0m", "^[38;2;0;0;0;48;2;0;0;0m",
       "^[38;2;0;0;0;48;2;0;0;0m"},
      {"BoldThenConceal", "\x1b[1;8m", "^[1;8m", "^[1;8m"},
      {"JustPastTheRanges", "\x1b[2m\x1b[21m\x1b[23m\x1b[29m\x1b[38m\x1b[48m\x1b[50m\x1b[89m",
       "^[2m^[21m^[23m^[29m^[38m^[48m^[50m^[89m", "^[2m^[21m^[23m^[29m^[38m^[48m^[50m^[89m"},
      {"MoreJustPast", "\x1b[98m\x1b[99m\x1b[108m", "^[98m^[99m^[108m", "^[98m^[99m^[108m"},
      {"ANumberThatWouldWrapTo31", "\x1b[4294967327m", "^[4294967327m", "^[4294967327m"},
      {"ClearAndMove", "\x1b[2J\x1b[10;5H", "^[2J^[10;5H", "^[2J^[10;5H"},
      {"WindowTitle", "\x1b]0;owned\x07", "^]0;owned^", "^]0;owned^"},
      {"ColonParameters", "\x1b[38:5:1m", "^[38:5:1m", "^[38:5:1m"},
      {"PrivateMarker", "\x1b[?1049h\x1b[>0m", "^[?1049h^[>0m", "^[?1049h^[>0m"},
      {"ColourCutShort", "x\x1b[31", "x^[31", "x^[31"},
      {"EscapeAtTheEnd", "x\x1b", "x^", "x^"},
      {"BracketAtTheEnd", "x\x1b[", "x^[", "x^["},
      {"EscapeBeforeAColour", "\x1b\x1b[32mx", "^\x1b[32mx", "^^[32mx"},
      {"ColourThenMove", "\x1b[32m\x1b[1;1H", "\x1b[32m^[1;1H", "^[32m^[1;1H"},
      {"NulInside", "\x1b[3\0m"s, "^[3^m", "^[3^m"},
      {"ControlBytes", "a\fb\bc\vd\ae\016f\017g\x7f", "a^b^c^d^e^f^g^", "a^b^c^d^e^f^g^"},
      {"OverwritingItself", "abc\b\b\bXYZ", "abc^^^XYZ", "abc^^^XYZ"},
      {"TabReturnLineFeedNulUnitSeparator", "\t\r\n\0\x1f"s, "^^^^^", "^^^^^"},
  };
  for (const Case& c : cases) {
    // Both calls share this room, so each result is compared before the next call can reuse it.
    std::string room;
    EXPECT_EQ(defusedTyped(c.typed, TypedEscapes::ColoursKept, room), c.coloursKept) << c.name;
    EXPECT_EQ(defusedTyped(c.typed, TypedEscapes::AllShown, room), c.allShown) << c.name;
  }
}

// A line is looked at eight bytes at a time: a control byte is found at any
// place in a word or in the bytes after the last whole word, and the bytes
// next to the control range are not taken for one.
TEST(DefusedTyped, EachPlaceOfALineIsLookedAt) {
  // Lengths 1 to 7 hold no whole word, 8, 16 and 24 leave no bytes over, and the others have both
  // a word and a rest. Trying each position in each length makes 300 places.
  for (std::size_t length = 1; length <= 24; ++length) {
    for (std::size_t at = 0; at < length; ++at) {
      for (char control : {'\x00', '\x1f', '\x7f'}) {
        std::string typed(length, 'a');
        typed[at] = control;
        std::string expected(length, 'a');
        expected[at] = '^';
        std::string room;
        EXPECT_EQ(defusedTyped(typed, TypedEscapes::AllShown, room), expected)
            << "byte " << static_cast<int>(control) << " at " << at << " of " << length;
      }
      // 0x20 sits just above the low controls, 0x7e and 0x80 on either side of 0x7f, and 0xff has
      // all its bits set. Comparing addresses instead of text shows that the line came back as it
      // was, not as an equal copy.
      for (char kept : {'\x20', '\x7e', '\x80', '\xff'}) {
        std::string typed(length, 'a');
        typed[at] = kept;
        std::string room;
        EXPECT_EQ(defusedTyped(typed, TypedEscapes::AllShown, room).data(), typed.data())
            << "byte " << static_cast<int>(kept) << " at " << at << " of " << length;
      }
    }
  }
}

TEST(DefusedTyped, ACleanLineIsNotCopied) {
  // The second line holds escapes that are kept, so finding an escape is not by itself a reason to
  // copy. The room staying empty shows that nothing was built there and then discarded.
  for (std::string_view typed : {"a plain line \xb3\xdb", "\x1b[1;33myellow\x1b[0m"}) {
    std::string room;
    EXPECT_EQ(defusedTyped(typed, TypedEscapes::ColoursKept, room).data(), typed.data()) << typed;
    EXPECT_TRUE(room.empty());
  }
}

// What follows a caller's text in host mode: nothing after text that sends
// no SGR, ESC[0m and the screen's colour after text that does, before the
// line's end; the classic start-up sends the bytes as stored.
TEST_F(ChannelsTest, TypedTextIsFollowedByTheScreensColourOnlyAfterAnSgr) {
  openLine();
  // This one consists of sequences that ColoursKept lets through, so it changes the terminal's
  // colours and calls for a reset. The next has only a refused sequence and a bell, so nothing of
  // it acts on the terminal and no reset follows.
  const std::string coloured = "x\x1b[41m\x1b[1m";
  const std::string concealed = "x\x1b[8m\a";
  channels_.setDefusesTypedEscapes(true);
  struct Case {
    std::function<void()> show;
    std::string sent;
  };
  // The steps run in order and build on each other: a colour set in one is what later resets
  // restore, first 35 and then 33, and switching defusing off holds for the steps after it. Moving
  // a step changes what the following ones should send.
  const Case cases[] = {
      {[&] { showTyped(channels_, coloured, TypedEscapes::ColoursKept); },
       "x\x1b[41m\x1b[1m\x1b[0m\n\r"},  // no colour set yet
      {[&] { setColour(channels_, "[35m"); }, "\x1b[35m\r"},
      {[&] { showTyped(channels_, coloured, TypedEscapes::ColoursKept); },
       "x\x1b[41m\x1b[1m\x1b[0m\x1b[35m\n\r"},
      {[&] { showTyped(channels_, concealed, TypedEscapes::ColoursKept); }, "x^[8m^\n\r"},
      {[&] { showTyped(channels_, coloured, TypedEscapes::AllShown, "  "); }, "  x^[41m^[1m\n\r"},
      {[&] { setColour(channels_, "[33m"); }, "\x1b[33m\r"},
      {[&] { printTyped(channels_, coloured, TypedEscapes::ColoursKept); },
       "x\x1b[41m\x1b[1m\x1b[0m\x1b[33m\r"},
      {[&] { printTyped(channels_, "plain", TypedEscapes::ColoursKept); }, "plain\r"},
      {[&] { channels_.setDefusesTypedEscapes(false); }, ""},
      {[&] { showTyped(channels_, concealed, TypedEscapes::ColoursKept); }, concealed + "\n\r"},
      {[&] { showTyped(channels_, coloured, TypedEscapes::AllShown, "  "); },
       "  " + coloured + "\n\r"},
      {[&] { printTyped(channels_, coloured, TypedEscapes::ColoursKept); }, coloured + "\r"},
  };
  for (const Case& c : cases) {
    // Clearing first leaves only this step's bytes to compare; the table's colour and switch carry
    // over.
    wire_.sent.clear();
    c.show();
    EXPECT_EQ(wire_.sent, c.sent);
  }
}

TEST_F(ChannelsTest, DiskLinesAndRecordsEndWithReturnAndLineFeed) {
  channels_.open(2, "out.txt", ChannelMode::Output);
  TextChannel& file = channels_.get(2);
  // Empty fields are still written as a pair of quotes, so a record keeps its number of fields
  // when read back. The tab comes after a finished record, where the column is back at the start,
  // so column 3 takes two spaces. Closing adds no line end after them.
  file.printLine("abc");
  file.writeRecord({"Ann Lee", "Hi, all"});
  file.writeRecord({"", ""});
  file.writeRecord({"Ann Lee", ""});
  file.tabToColumn(3);
  channels_.close(2);
  EXPECT_EQ(read("out.txt"),
            "abc\r\n\"Ann Lee\",\"Hi, all\"\r\n\"\",\"\"\r\n\"Ann Lee\",\"\"\r\n  ");
}

TEST_F(ChannelsTest, OutputEmptiesTheFileOnlyWhenItWritesOrCloses) {
  write("a.txt", "old contents");
  channels_.open(4, "a.txt", ChannelMode::Output);
  // One byte short of a block, so the first print stays in the buffer. "yz" then brings it to a
  // block and one byte: the block ending in "y" is written, and "z" waits for the close.
  const std::string almostABlock(DiskChannel::kWriteBlockSize - 1, 'x');
  channels_.get(4).printText(almostABlock);
  EXPECT_EQ(read("a.txt"), "old contents");  // still in the buffer
  channels_.get(4).printText("yz");
  EXPECT_EQ(read("a.txt"), almostABlock + "y");  // first block written over an empty file
  channels_.close(4);
  EXPECT_EQ(read("a.txt"), almostABlock + "yz");

  // With nothing printed, the close itself has to empty the file, or the old contents would
  // survive an output that produced no data.
  write("b.txt", "old contents");
  channels_.open(4, "b.txt", ChannelMode::Output);
  channels_.close(4);
  EXPECT_EQ(read("b.txt"), "");
}

TEST_F(ChannelsTest, AppendWritesAtTheEndOrOverATrailingEndMarker) {
  // What follows a byte 26 near the end was never part of the file's data,
  // and goes: it would otherwise stand after the new bytes.
  struct Case {
    std::string before;
    std::string after;  // once "new" is appended
  };
  std::string line(70, 'x');
  line += "\r\n";
  // The marker here has 144 bytes after it, two lines of 72, which puts it too far from the end to
  // count as a trailing one. It is kept, and the new text goes after the whole file.
  std::string longTail = "\x1a" + line + line;
  // When two markers stand together, the cut is made at the first: "ab\n", two markers and "cd"
  // become "ab\nnew". The literals are split after the marker because a hex escape takes in the
  // hex digits that follow it, and "cd" or "def" would become part of the number.
  for (const Case& c : {Case{"", "new"}, Case{"abc\r\n", "abc\r\nnew"},
                        Case{"abc\r\n\x1a", "abc\r\nnew"},
                        Case{"ab\n\x1a\x1a"
                             "cd",
                             "ab\nnew"},
                        Case{"abc\r\n\x1a"
                             "defghij",
                             "abc\r\nnew"},
                        Case{longTail, longTail + "new"}}) {
    write("s.dat", c.before);
    channels_.open(2, "s.dat", ChannelMode::Append);
    channels_.get(2).printText("new");
    channels_.close(2);
    EXPECT_EQ(read("s.dat"), c.after) << c.before.size();
  }
  // Append creates a missing file, and open-close leaves an existing one alone.
  channels_.open(2, "fresh.dat", ChannelMode::Append);
  channels_.close(2);
  EXPECT_TRUE(files_.exists("fresh.dat"));
  EXPECT_EQ(read("fresh.dat"), "");
  // The marker is removed by writing, not by opening, so a channel that appends nothing leaves it
  // in place.
  write("kept.dat", "x\x1a");
  channels_.open(2, "kept.dat", ChannelMode::Append);
  channels_.close(2);
  EXPECT_EQ(read("kept.dat"), "x\x1a");
}

TEST_F(ChannelsTest, DataEndsAtTheFirstEndMarker) {
  write("s.dat", "\"a\",\"b\"\r\n\x1a\"c\",\"d\"\r\n");
  channels_.open(2, "s.dat", ChannelMode::Input);
  TextChannel& file = channels_.get(2);
  EXPECT_FALSE(file.atEnd());
  EXPECT_EQ(file.readField(), "a");
  EXPECT_EQ(file.readField(), "b");
  // Asked twice because the question must not use up the marker. The record behind it stays out of
  // reach, for reading by field and by key alike.
  EXPECT_TRUE(file.atEnd());
  EXPECT_TRUE(file.atEnd());
  EXPECT_EQ(errorOf([&] { file.readField(); }), ErrorCode::InputPastEndOfFile);
  EXPECT_EQ(errorOf([&] { file.readKey(); }), ErrorCode::InputPastEndOfFile);
}

TEST_F(ChannelsTest, ReadsAcrossBufferBoundaries) {
  // Fields that cross from one block into the next, a carriage return that
  // ends the second block with its line feed starting the third, and an end
  // marker in the third.
  const std::size_t block = DiskChannel::kReadBlockSize;
  // A record is 8 bytes longer than its second field: four quotes, the comma, the one-letter name,
  // the return and the line feed.
  auto record = [](char name, std::size_t length) {
    return "\""s + name + "\",\"" + std::string(length, name) + "\"\r\n";
  };
  std::vector<std::size_t> lengths = {30000, 30000, 30000, 20000};
  std::string bytes;
  for (std::size_t i = 0; i < lengths.size(); ++i)
    bytes += record(static_cast<char>('a' + i), lengths[i]);
  // Sizes the fifth record so that the bytes so far come to two blocks and one. The first four
  // take 110,032 bytes and the 8 are this record's own overhead, so a read block must hold at
  // least 55,020 bytes, or the unsigned subtraction wraps.
  lengths.push_back(2 * block + 1 - bytes.size() - 8);
  bytes += record('e', lengths.back());
  ASSERT_EQ(bytes.substr(2 * block - 1, 2), "\r\n");
  write("big.dat", bytes + record('z', 1) + "\x1a" + record('h', 3));
  channels_.open(2, "big.dat", ChannelMode::Input);
  TextChannel& file = channels_.get(2);
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    char name = static_cast<char>('a' + i);
    EXPECT_EQ(file.readField(), std::string(1, name));
    EXPECT_EQ(file.readField(), std::string(lengths[i], name));
  }
  // Reading the last field also took its line end, including the line feed that had to be fetched
  // from the third block. Stopping at the return would give one byte less.
  EXPECT_EQ(channels_.disk(2).consumed(), 2 * block + 1);
  EXPECT_EQ(file.readField(), "z");
  EXPECT_EQ(file.readField(), "z");
  EXPECT_TRUE(file.atEnd());
}

TEST_F(ChannelsTest, AReadThatMustWaitForAnotherDoorsLockFlushesTheCallerLineFirst) {
  openLine();
  write("story.dat", "\"Bo\",\"hi\"\r\n");
  channels_.open(2, "story.dat", ChannelMode::Input);
  showLine(channels_, "drawn so far");
  // A second handle on the same file plays the other door. The channel is already open by then, so
  // it is the read that meets the lock, not the open.
  auto other = files_.open("story.dat", OpenMode::ReadWrite).orThrow();
  ASSERT_TRUE(other->lock(LockKind::Exclusive, kLockWaitLimit));
  // Held in memory, the lock stays held through the wait, which fails the read.
  EXPECT_EQ(errorOf([&] { channels_.get(2).readField(); }), ErrorCode::PermissionDenied);
  // The 12 letters and the "\n\r" of the shown line make 14 bytes, and they were flushed once,
  // before the wait.
  EXPECT_EQ(wire_.flushes, std::vector<std::size_t>{14});
  other->unlock();
  // The refused read used up nothing: the first field is still the next one.
  EXPECT_EQ(channels_.get(2).readField(), "Bo");
  EXPECT_EQ(wire_.flushes.size(), 1u);  // a free lock is taken without a flush
}

TEST_F(ChannelsTest, ModesRefuseTheWrongOperations) {
  write("in.txt", "abc\r\n");
  channels_.open(7, "in.txt", ChannelMode::Input);
  channels_.open(4, "out.txt", ChannelMode::Output);
  channels_.open(2, "app.txt", ChannelMode::Append);
  // The two questions fail differently on a channel open for writing: asking for its end is a
  // wrong mode, while reading from it is reported as input past the end.
  EXPECT_EQ(errorOf([&] { channels_.get(7).printText("x"); }), ErrorCode::BadFileMode);
  EXPECT_EQ(errorOf([&] { channels_.get(4).atEnd(); }), ErrorCode::BadFileMode);
  EXPECT_EQ(errorOf([&] { channels_.get(2).atEnd(); }), ErrorCode::BadFileMode);
  EXPECT_EQ(errorOf([&] { channels_.get(4).readField(); }), ErrorCode::InputPastEndOfFile);
  EXPECT_EQ(errorOf([&] { channels_.get(2).readLine(); }), ErrorCode::InputPastEndOfFile);
  EXPECT_EQ(errorOf([&] { channels_.get(3); }), ErrorCode::BadFileNameOrNumber);
  EXPECT_EQ(errorOf([&] { channels_.get(0); }), ErrorCode::BadFileNameOrNumber);
  // No file "x" exists, yet the number is what gets reported, because it is checked before the
  // name is looked at.
  EXPECT_EQ(errorOf([&] { channels_.open(256, "x", ChannelMode::Input); }),
            ErrorCode::BadFileNameOrNumber);
  EXPECT_EQ(errorOf([&] { channels_.open(7, "in.txt", ChannelMode::Input); }),
            ErrorCode::FileAlreadyOpen);
}

TEST_F(ChannelsTest, OpenErrorsAndNames) {
  files_.makeDirectory("sub");
  write("sub/f.txt", "x\r\n");
  // A missing file in a directory that exists is told apart from a missing directory, with either
  // kind of slash.
  EXPECT_EQ(errorOf([&] { channels_.open(5, "missing.txt", ChannelMode::Input); }),
            ErrorCode::FileNotFound);
  EXPECT_EQ(errorOf([&] { channels_.open(5, "nodir\\f.txt", ChannelMode::Input); }),
            ErrorCode::PathNotFound);
  EXPECT_EQ(errorOf([&] { channels_.open(5, "nodir/f.txt", ChannelMode::Output); }),
            ErrorCode::PathNotFound);
  // "ab:c" fails because its colon follows two letters, not a lone drive letter. "COM3:" names no
  // port, so its colon is as wrong as in any path, and "COM12400,N,8" has no colon to mark a port
  // and fails on its comma. The tab stands for the bytes below 32.
  for (std::string bad : {"", "a\"b", "a+b", "a,b", "a;b", "a<b", "a=b", "a>b", "a[b", "a]b", "a|b",
                          "a*b", "a?b", "ab:c", "ab:", "a\tb", "COM3:2400,N,8", "COM12400,N,8"}) {
    EXPECT_EQ(errorOf([&] { channels_.open(5, bad, ChannelMode::Input); }), ErrorCode::BadFileName)
        << bad;
  }
  EXPECT_EQ(errorOf([&] { channels_.open(5, "LPT1:", ChannelMode::Output); }),
            ErrorCode::DeviceUnavailable);
  // A backslash separates directories, and a drive letter is dropped.
  channels_.open(5, "sub\\f.txt", ChannelMode::Input);
  EXPECT_EQ(channels_.get(5).readLine(), "x");
  channels_.close(5);
  channels_.open(5, "C:sub\\f.txt", ChannelMode::Input);
  EXPECT_EQ(channels_.get(5).readLine(), "x");
  channels_.close(5);
  // Dropping the drive letter leaves the rest as it was: a full path stays full, while "C:sub"
  // above stayed relative.
  channels_.open(5, "C:" + files_.fullPath("sub/f.txt"), ChannelMode::Input);
  channels_.close(5);
}

TEST_F(ChannelsTest, WritingAFileOpenElsewhereIsRefusedWhateverItsName) {
  write("story.dat", "");
  files_.makeSymlink("alias.dat", "story.dat");
  channels_.open(2, "story.dat", ChannelMode::Input);
  channels_.open(3, "story.dat", ChannelMode::Input);  // readers may share
  EXPECT_EQ(errorOf([&] { channels_.open(4, "story.dat", ChannelMode::Output); }),
            ErrorCode::FileAlreadyOpen);
  EXPECT_EQ(errorOf([&] { channels_.open(4, "./story.dat", ChannelMode::Append); }),
            ErrorCode::FileAlreadyOpen);
  EXPECT_EQ(errorOf([&] { channels_.open(4, "alias.dat", ChannelMode::Output); }),
            ErrorCode::FileAlreadyOpen);
  // The refused opens left channel 4 closed, so the number can be used below once the readers are
  // gone.
  EXPECT_EQ(errorOf([&] { channels_.get(4); }), ErrorCode::BadFileNameOrNumber);
  channels_.close(2);
  channels_.close(3);
  channels_.open(4, "alias.dat", ChannelMode::Output);
}

TEST_F(ChannelsTest, CloseOfAClosedChannelDoesNothing) {
  // Channel 9 was not opened and 0 is no valid number; close treats both as nothing to do, where
  // get would throw.
  channels_.close(9);
  channels_.close(0);
  EXPECT_TRUE(channels_.closeAll().empty());
  openLine();
  // The port is recognised in small letters, and the refusal comes although no settings follow the
  // colon.
  EXPECT_EQ(errorOf([&] { channels_.open(3, "com1:", ChannelMode::Serial); }),
            ErrorCode::FileAlreadyOpen);
  channels_.open(2, "x.txt", ChannelMode::Append);
  channels_.get(2).printText("kept");
  EXPECT_TRUE(channels_.closeAll().empty());
  // The line was shut once. The slots are empty afterwards, so the fixture's own closeAll finds
  // nothing more to close.
  EXPECT_EQ(wire_.events, std::vector<std::string>{"shut"});
  EXPECT_EQ(errorOf([&] { channels_.get(1); }), ErrorCode::BadFileNameOrNumber);
  EXPECT_EQ(read("x.txt"), "kept");  // an appended piece is written at once
}

TEST_F(ChannelsTest, CallerLineReadsLeaveTheLineFeed) {
  openLine();
  for (char c : "word\r\none,two\r  sp  \r"s) wire_.typed.push_back(static_cast<std::uint8_t>(c));
  TextChannel& line = channels_.get(1);
  // A field ends at the return and leaves the line feed, which the next key read then gets. A
  // comma also ends a field, a key read takes just one byte, so "two" continues as "wo", and
  // spaces around a field are dropped.
  EXPECT_EQ(line.readField(), "word");
  EXPECT_EQ(line.readKey(), '\n');
  EXPECT_EQ(line.readField(), "one");
  EXPECT_EQ(line.readKey(), 't');
  EXPECT_EQ(line.readField(), "wo");
  EXPECT_EQ(line.readField(), "sp");
  // A caller's line does not end the way a file does. Byte 26, an end marker on disk, is an
  // ordinary key here, and so are 0, 13 and 255.
  EXPECT_FALSE(line.atEnd());
  for (int value : {0, 13, 26, 255}) {
    auto byte = static_cast<std::uint8_t>(value);
    wire_.typed.push_back(byte);
    EXPECT_EQ(line.readKey(), byte);
  }
}

TEST_F(ChannelsTest, CallerLineTakesTheCallersLettersAsTheCharsetSays) {
  struct Case {
    const char* name;
    CallerCharset charset;
    std::vector<std::string> typed;  // a receiveBy's deadline passes between the parts
    std::string read;
    std::string sent;  // for "caf\x82 \xC4" written
  };
  // In code page 437 byte 0x82 is é and 0xC4 is a horizontal line; in UTF-8 they are C3 A9 and E2
  // 94 80. Either accepts UTF-8 from the caller but sends code page bytes, Cp437 changes nothing
  // in either direction, and Utf8 converts both ways. 0xC4 could also begin a two-byte sequence,
  // and C4 B3 would be a valid one, so in LeadAlone only the pause shows that they are separate
  // keys. In SequenceLate the pause splits a real sequence, whose bytes are then delivered
  // unconverted.
  const Case cases[] = {
      {"Either",
       CallerCharset::Either,
       {"caf\xC3\xA9 \xE2\x94\x80\r"},
       "caf\x82 \xC4\r",
       "caf\x82 \xC4"},
      {"Cp437",
       CallerCharset::Cp437,
       {"caf\xC3\xA9 \xE2\x94\x80\r"},
       "caf\xC3\xA9 \xE2\x94\x80\r",
       "caf\x82 \xC4"},
      {"Utf8", CallerCharset::Utf8, {"caf\xC3\xA9 \xE2\x94\x80\r"}, "caf\x82 \xC4\r", "café ─"},
      // A CP437 caller's box-drawing key: nothing follows it in time.
      {"LeadAlone",
       CallerCharset::Either,
       {"\xC4", "\xC4", "\xB3\r"},
       "\xC4\xC4\xB3\r",
       "caf\x82 \xC4"},
      {"SequenceLate", CallerCharset::Utf8, {"\xE2\x94", "\x80\r"}, "\xE2\x94\x80\r", "café ─"},
  };
  test_support::VirtualClock clock;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wire_ = {};
    // The previous case's line must be closed first, since openLine refuses while a caller's line
    // is open.
    channels_.closeAll();
    channels_.openLine(1, *parseLineName("stdio"), LineSettings{38400, Parity::None, 8, 1}, "line");
    channels_.callerLine()->useCharset(c.charset, clock);
    for (std::size_t i = 0; i < c.typed.size(); ++i) {
      // The pause goes between parts only, so bytes within one part arrive together and can form a
      // sequence.
      if (i > 0) wire_.pause();
      wire_.type(c.typed[i]);
    }
    TextChannel& line = channels_.get(1);
    std::string read;
    // Exactly the expected number of keys is read, and the check for an empty wire afterwards
    // shows that no typed byte was left over.
    for (std::size_t i = 0; i < c.read.size(); ++i)
      read.push_back(static_cast<char>(line.readKey()));
    EXPECT_EQ(read, c.read);
    EXPECT_TRUE(wire_.typed.empty());
    // Waiting for the rest of a sequence is limited to 50 ms, so a key whose byte merely looks
    // like a beginning is held back no longer than that.
    for (Instant deadline : wire_.deadlines) EXPECT_EQ(deadline, clock.now() + 50ms);
    line.printText("caf\x82 ");
    line.printText({"\xC4"});
    EXPECT_EQ(wire_.sent, c.sent);
  }
}

TEST(ErrorTexts, AreTheDoorsOwn) {
  // These are compared letter for letter, down to the hyphen and the capitals.
  EXPECT_EQ(RunError(ErrorCode::InputPastEndOfFile).message(), "Input past end of file");
  EXPECT_EQ(RunError(ErrorCode::BadFileNameOrNumber).message(), "Bad file name or number");
  EXPECT_EQ(RunError(ErrorCode::CommunicationBufferOverflow).message(),
            "Communication-buffer overflow");
  EXPECT_EQ(RunError(ErrorCode::PathFileAccessError).message(), "Path/File access error");
}

TEST(ErrorTexts, TheAccountTellsWhatTheErrorWasAbout) {
  struct Case {
    ErrorDetail detail;
    std::string account;
  };
  // The account joins subject, path and reason with colons and puts the error's message in
  // brackets at the end. Empty parts vanish together with their colon, a path equal to the subject
  // is given once, and with no detail the message stands alone without brackets.
  const Case cases[] = {
      {{}, "File not found"},
      {{"door.sys", "/srv/bbs/door.sys", "No such file or directory"},
       "door.sys: /srv/bbs/door.sys: No such file or directory (File not found)"},
      {{"story.ttl", "/b/story.ttl", ""}, "story.ttl: /b/story.ttl (File not found)"},
      {{"COM1", "COM1", "gone"}, "COM1: gone (File not found)"},  // the subject says no more
      {{"", "", "the line would pass 32,767 bytes"},
       "the line would pass 32,767 bytes (File not found)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RunError(ErrorCode::FileNotFound, c.detail).account(), c.account);
  }
}

}  // namespace
}  // namespace yarnspin
