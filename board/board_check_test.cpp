// SPDX-License-Identifier: MIT
#include "board/board_check.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/system_errors.h"
#include "testing/memory_file_system.h"

namespace yarnspin {
namespace {

using test_support::MemoryFileSystem;

// Not 0, because an account with uid 0 gets the warning about checking as root, and the tests that
// expect one fault would then find two.
constexpr std::uint32_t kAccount = 1001;
constexpr std::uint32_t kOther = 0;

// The host as the account sees it: what it may enter, write and who owns what.
class FakeProbe final : public BoardProbe {
 public:
  // Failure has to be the same type as the Result<void> that BoardProbe declares, or this would
  // not override it. An empty one means success, so a FakeProbe left alone lets the account do
  // everything.
  Failure enterBoard() override { return entering; }
  std::optional<std::uint32_t> ownerOf(const std::string& path) override {
    auto found = owners.find(path);
    // A path without an entry belongs to the account, so tests name just the files of others. The
    // key must be the text that the check asks with: "/mem" for the directory, but "story.dat"
    // without a directory for a file in it.
    return found == owners.end() ? kAccount : found->second;
  }
  Failure openForWriting(const std::string& path) override {
    auto found = writeRefused.find(path);
    if (found == writeRefused.end()) return std::nullopt;
    // The copy stays in the map, so the same path is refused again on a later check.
    return found->second;
  }
  Failure writeInBoard() override { return writingInBoard; }

  // Set to refuse the way into the board, and writingInBoard to refuse a new file in it. The two
  // are separate, since a directory may be entered and read but not written.
  Failure entering;
  Failure writingInBoard;
  std::map<std::string, RunError> writeRefused;
  std::map<std::string, std::uint32_t> owners;  // by the path asked for; else the account's
};

// Made from EACCES by way of errorFromErrno, so that the check takes it for a refusal and offers
// chown or chmod. Another kind of error would come with no mend.
RunError refused(std::string_view path) {
  return errorFromErrno(EACCES, IoStep::OpenForWriting, fileDetail(path));
}

// A healthy board in memory, as yarnspin-board new makes it, checked as bbs.
class BoardCheckTest : public testing::Test {
 protected:
  // Leaves out yarnspin.log, sysfil.loc and the drop file: the first two give ok points when they
  // are absent, and an empty dropFile skips its step. Each test then spoils just what it is about.
  BoardCheckTest() {
    // Mode 0600 keeps the warning about other readers away, and the password is not the sample's.
    writeWithMode("reginfo.txt", "open sesame\r\n", 0600);
    files.write("story.ttl", "Night Shift\r\n");
    files.write("story.vir", "");
    files.write("story.dat", "\"Ann Lee\",\"It was late.\"\r\n\"Bob\",\"\"\r\n");
    // The full path under which the memory file system's names are reported. Mends are built from
    // it, as in "chmod 600 /mem/reginfo.txt".
    request.directory = "/mem";
    request.account = {"bbs", kAccount};
  }

  // The bytes come first and the mode second, on a file opened anew, because write takes no mode.
  void writeWithMode(const std::string& name, std::string bytes, std::uint32_t mode) {
    files.write(name, std::move(bytes));
    auto file = files.open(name, OpenMode::ReadWrite).orThrow();
    raise(file->setPermissions(mode));
    raise(file->close());
  }

  // Runs the whole check on the files, probe and request as they are now, so a test can change one
  // of them and ask again.
  std::vector<CheckPoint> check() { return checkBoard(files, probe, request); }

  // The points of `points` that are not ok.
  static std::vector<CheckPoint> faultsIn(const std::vector<CheckPoint>& points) {
    std::vector<CheckPoint> found;
    for (const CheckPoint& point : points) {
      if (point.verdict != Verdict::Ok) found.push_back(point);
    }
    return found;
  }

  // The one point about `subject` (the test fails when there is not exactly one).
  CheckPoint pointAbout(std::string_view subject) {
    std::vector<CheckPoint> found;
    for (const CheckPoint& point : check()) {
      if (point.subject == subject) found.push_back(point);
    }
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and do not
    // compile in a function that returns one. The empty point below keeps front() from being
    // called on an empty vector.
    EXPECT_EQ(found.size(), 1u) << subject;
    return found.empty() ? CheckPoint{} : found.front();
  }

  MemoryFileSystem files;
  FakeProbe probe;
  CheckRequest request;
};

// Joins the lines in the order of the points, so that a test can look for several lines that
// follow each other, and a failed test can show the whole report.
std::string report(const std::vector<CheckPoint>& points) {
  std::string text;
  for (const CheckPoint& point : points) text += point.line();
  return text;
}

TEST_F(BoardCheckTest, AHealthyBoardHasOnlyOkPointsAndSaysWhatItFound) {
  std::vector<CheckPoint> points = check();
  // The report is the failure message, so a new fault names itself. The searches below look for
  // parts of lines and leave the rest of the wording free.
  EXPECT_TRUE(faultsIn(points).empty()) << report(points);
  std::string text = report(points);
  EXPECT_NE(text.find("ok /mem: bbs can enter, read and write it"), std::string::npos) << text;
  EXPECT_NE(text.find("ok story.ttl: the title is \"Night Shift\""), std::string::npos) << text;
  EXPECT_NE(text.find("ok story.dat: bbs can read and write it; 2 records"), std::string::npos)
      << text;
  EXPECT_NE(text.find("ok story.vir: bbs can read it; a story reset starts the story with 0 "
                      "records"),
            std::string::npos)
      << text;
  CheckPoint summary = summaryOf(points, request.account);
  EXPECT_EQ(summary.verdict, Verdict::Ok);
  // The whole line is compared, so this also holds the plural of zero and the line feed at the
  // end.
  EXPECT_EQ(summary.line(), "ok board: no problem for the door run as bbs (0 warnings)\n");
}

struct FaultCase {
  const char* name;
  // Changes the healthy board before the check runs. It is given the files and the probe but not
  // the request, so a case cannot change the account or the directory.
  std::function<void(MemoryFileSystem&, FakeProbe&)> spoil;
  Verdict verdict;
  std::string subject;
  std::string finding;  // a part of the finding
  std::string mend;     // the whole mend
};

// gtest finds this by its argument's type and prints the case's name, where it would otherwise
// dump the object's bytes.
void PrintTo(const FaultCase& c, std::ostream* os) {
  *os << c.name;
}

class BoardFaultTest : public BoardCheckTest, public testing::WithParamInterface<FaultCase> {};

// Each fault is named once, by the file it is in, with the command that mends it.
TEST_P(BoardFaultTest, IsNamedWithItsMend) {
  const FaultCase& c = GetParam();
  c.spoil(files, probe);
  std::vector<CheckPoint> points = check();
  std::vector<CheckPoint> found = faultsIn(points);
  // ASSERT, because found[0] is read below. The count also proves that one fault does not draw a
  // second point after it.
  ASSERT_EQ(found.size(), 1u) << report(found);
  EXPECT_EQ(found[0].verdict, c.verdict) << found[0].line();
  EXPECT_EQ(found[0].subject, c.subject) << found[0].line();
  EXPECT_NE(found[0].finding.find(c.finding), std::string::npos) << found[0].line();
  // The mend is compared whole, since a user copies it into a shell. An empty string here means
  // that the point must offer none.
  EXPECT_EQ(found[0].mend, c.mend) << found[0].line();
  // A warning must leave the summary Ok; only a problem changes it.
  EXPECT_EQ(summaryOf(points, request.account).verdict,
            c.verdict == Verdict::Problem ? Verdict::Problem : Verdict::Ok);
}

// The cases' lambdas stand outside the fixture and cannot call its writeWithMode, so the mode is
// set here for a file that is already there.
void chmodOf(MemoryFileSystem& files, const std::string& name, std::uint32_t mode) {
  auto file = files.open(name, OpenMode::ReadWrite).orThrow();
  raise(file->setPermissions(mode));
  raise(file->close());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BoardFaultTest,
    testing::Values(
        FaultCase{"DirectoryOfAnother",
                  [](MemoryFileSystem& files, FakeProbe& probe) {
                    // The log has to exist. In a directory that cannot be written, a missing log
                    // is a warning of its own, and the case would have two faults.
                    files.write("yarnspin.log", "");
                    probe.writingInBoard = refused("/mem");
                    probe.owners["/mem"] = kOther;
                  },
                  Verdict::Problem, "/mem", "bbs cannot write in it: Permission denied",
                  "chown -R bbs: /mem"},
        FaultCase{"OwnDirectoryWithoutWrite",
                  [](MemoryFileSystem& files, FakeProbe& probe) {
                    files.write("yarnspin.log", "");
                    // No owner is set, so the directory is the account's own and the mend is a
                    // chmod, where the case above gets a chown.
                    probe.writingInBoard = refused("/mem");
                  },
                  Verdict::Problem, "/mem", "cannot write in it", "chmod u+rwx /mem"},
        FaultCase{"RegistrationReadableByOthers",
                  [](MemoryFileSystem& files, FakeProbe&) { chmodOf(files, "reginfo.txt", 0644); },
                  Verdict::Warning, "reginfo.txt", "others than its owner can read it (mode 0644)",
                  "chmod 600 /mem/reginfo.txt"},
        FaultCase{"AnotherAccountsRegistrationReadableByOthers",
                  [](MemoryFileSystem& files, FakeProbe& probe) {
                    // The mode is the fault and the other owner only changes its mend: chmod 600
                    // alone would leave the account unable to read the file.
                    chmodOf(files, "reginfo.txt", 0644);
                    probe.owners["reginfo.txt"] = kOther;
                  },
                  Verdict::Warning, "reginfo.txt", "(mode 0644)",
                  "chown bbs: /mem/reginfo.txt && chmod 600 /mem/reginfo.txt"},
        FaultCase{"SamplePassword",
                  [](MemoryFileSystem& files, FakeProbe&) {
                    files.write("reginfo.txt", "sysop\r\n");
                    // Sets the mode along with the new text, so that the password is the only
                    // fault found.
                    chmodOf(files, "reginfo.txt", 0600);
                  },
                  Verdict::Warning, "reginfo.txt", "the sample board's \"sysop\"",
                  "write your own password as its first line"},
        FaultCase{"EmptyPassword",
                  [](MemoryFileSystem& files, FakeProbe&) {
                    // The comma ends the first field before it holds a byte. The line is not
                    // empty, but the password is.
                    files.write("reginfo.txt", ",second\r\n");
                    chmodOf(files, "reginfo.txt", 0600);
                  },
                  Verdict::Problem, "reginfo.txt", "is empty: Enter alone opens the sysop menu",
                  "write the sysop password as its first line"},
        FaultCase{"RegistrationOfAnotherUnreadable",
                  [](MemoryFileSystem& files, FakeProbe& probe) {
                    // The refusal comes from opening the file and not from the probe, since the
                    // check reads through the door's channels. It ends the step at once, so no
                    // point about the mode or the password follows.
                    files.inject({MemoryFileSystem::Call::Open, 1, EACCES, 0, "reginfo.txt"});
                    probe.owners["reginfo.txt"] = kOther;
                  },
                  Verdict::Problem, "reginfo.txt",
                  "bbs cannot read it: Permission denied; the door's start fails",
                  "chown -R bbs: /mem"},
        FaultCase{"TitleMissing",
                  [](MemoryFileSystem& files, FakeProbe&) { files.remove("story.ttl"); },
                  Verdict::Problem, "story.ttl", "missing; the door's start fails",
                  "printf '%s\\r\\n' 'A New Story' > /mem/story.ttl"},
        FaultCase{
            "TitleInLinesOfLineFeeds",
            [](MemoryFileSystem& files, FakeProbe&) { files.write("story.ttl", "Night\nShift\n"); },
            Verdict::Warning, "story.ttl", "end in a line feed alone", ""},
        FaultCase{"StoryTorn",
                  [](MemoryFileSystem& files, FakeProbe&) {
                    // The first record is 24 bytes and its CR LF, 26 in all; the 13 bytes from
                    // "Bob" on are the torn one. The finding gives the 13 and the mend cuts back
                    // to 26.
                    files.write("story.dat", "\"Ann Lee\",\"It was late.\"\r\n\"Bob\",\"The ni");
                  },
                  Verdict::Warning, "story.dat",
                  "its last record is torn: 13 bytes after the last whole record, which the next "
                  "line stored cuts off",
                  "truncate -s 26 /mem/story.dat (while no door runs)"},
        FaultCase{"StoryWithoutItsLastLineEnd",
                  [](MemoryFileSystem& files, FakeProbe&) {
                    // Both bytes of the line end are missing, so the mend adds both. The record is
                    // complete, which is why it is not offered a truncate.
                    files.write("story.dat", "\"Ann Lee\",\"It was late.\"");
                  },
                  Verdict::Warning, "story.dat",
                  "lacks its line end: the next line stored takes it for torn and cuts it off",
                  "printf '\\r\\n' >> /mem/story.dat"},
        FaultCase{"TemplateTorn",
                  [](MemoryFileSystem& files, FakeProbe&) {
                    // The same bytes as in the torn story, but in the template, where the cut
                    // comes with the first line stored after a reset. The finding must say so.
                    files.write("story.vir", "\"Ann Lee\",\"It was late.\"\r\n\"Bob\",\"The ni");
                  },
                  Verdict::Warning, "story.vir",
                  "13 bytes after the last whole record, which the first line stored after a "
                  "reset cuts off",
                  "truncate -s 26 /mem/story.vir (while no door runs)"},
        FaultCase{"StoryWithALineThatIsNoRecord",
                  [](MemoryFileSystem& files, FakeProbe&) {
                    files.write("story.dat", "\"Ann\",\"a\"\r\nstray words\r\n\"Bob\",\"b\"\r\n");
                  },
                  Verdict::Warning, "story.dat", "line 2 (at byte 11) is no record", ""},
        FaultCase{"StoryPastAByte26",
                  [](MemoryFileSystem& files, FakeProbe&) {
                    // The first record takes bytes 0 to 10, the byte 26 is at 11, and the 11 bytes
                    // of Bob's record lie behind it.
                    files.write("story.dat", "\"Ann\",\"a\"\r\n\x1a\"Bob\",\"b\"\r\n");
                  },
                  Verdict::Warning, "story.dat",
                  "11 bytes after a byte 26 (Ctrl-Z) at byte 11 are out of every reader's reach",
                  ""},
        FaultCase{"StoryOfAnotherNotWritable",
                  [](MemoryFileSystem&, FakeProbe& probe) {
                    // The file can still be read, since the refusal is the probe's alone. That is
                    // why the finding can count its 2 records.
                    probe.writeRefused.emplace("story.dat", refused("/mem/story.dat"));
                    probe.owners["story.dat"] = kOther;
                  },
                  Verdict::Problem, "story.dat",
                  "bbs can read it (2 records) but not write it: Permission denied",
                  "chown -R bbs: /mem"},
        FaultCase{"TemplateMissing",
                  [](MemoryFileSystem& files, FakeProbe&) { files.remove("story.vir"); },
                  Verdict::Warning, "story.vir",
                  "missing: a story reset keeps the old story under the new title",
                  "touch /mem/story.vir (an empty template)"},
        FaultCase{"LogNotWritable",
                  [](MemoryFileSystem& files, FakeProbe& probe) {
                    // An existing log is tried by openForWriting; without this file the check
                    // would find that the door can make one, and no fault.
                    files.write("yarnspin.log", "");
                    probe.writeRefused.emplace("yarnspin.log", refused("/mem/yarnspin.log"));
                    probe.owners["yarnspin.log"] = kOther;
                  },
                  Verdict::Warning, "yarnspin.log", "go to the system log instead",
                  "chown -R bbs: /mem"},
        FaultCase{"ClassicDropFileTooShort",
                  [](MemoryFileSystem& files, FakeProbe&) {
                    files.write("sysfil.loc", ".\r\n");
                    // Two whole lines, so the third look finds the end. No device needs to be set,
                    // because the step stops before it comes to the port.
                    files.write("door.sys", "COM1:\r\n2400\r\n");
                  },
                  Verdict::Problem, "door.sys",
                  "/mem/door.sys: holds 2 lines ending in CR LF, and the classic start-up needs 10",
                  ""}),
    [](const testing::TestParamInfo<FaultCase>& param) { return std::string(param.param.name); });

TEST_F(BoardCheckTest, ABoardThatCannotBeEnteredIsOneProblemAndNothingMore) {
  probe.entering = errorFromErrno(EACCES, IoStep::OpenForReading, fileDetail("/mem"));
  probe.owners["/mem"] = kOther;
  std::vector<CheckPoint> points = check();
  // The board's files are all healthy here, so a second point would mean that the check went on
  // after the failed entry.
  ASSERT_EQ(points.size(), 1u) << report(points);
  EXPECT_EQ(points[0].line(),
            "problem /mem: bbs cannot enter it: Permission denied; the door cannot start there. "
            "Mend it with: chown -R bbs: /mem\n");
}

TEST_F(BoardCheckTest, ATornRecordIsToldCutOnlyWhereTheNextStoreCutsIt) {
  // As the door's store finds it: a byte 26 counts only near the end, and
  // bytes with a CR inside or longer than any record are no torn record.
  const std::string whole = "\"Ann Lee\",\"It was late.\"\r\n";
  // 13 bytes with no line end, after the 26 bytes of whole. The torn start is therefore 26 in all
  // five cases, and so is the size in the mend.
  const std::string half = "\"Bob\",\"The ni";
  // 72 bytes with the line end. Two of these after the byte 26 make the store leave the torn
  // record alone, while 200 bytes without a line end do not.
  const std::string line = std::string(70, 'x') + "\r\n";
  struct Case {
    std::string story;
    bool cut;
  };
  for (const Case& c :
       {Case{whole + half + "\x1a", true},
        Case{whole + half + "\x1a" + std::string(200, 'x'), true},
        Case{whole + half + "\x1a" + line + line, false}, Case{whole + half + "\rght", false},
        Case{whole + half + std::string(70000, 'x'), false}}) {
    files.write("story.dat", c.story);
    std::vector<CheckPoint> torn;
    for (const CheckPoint& point : check()) {
      // Picked by the finding's text and not with pointAbout, since a byte 26 with bytes after it
      // gives story.dat a second warning.
      if (point.subject == "story.dat" && point.finding.starts_with("its last record is torn")) {
        torn.push_back(point);
      }
    }
    ASSERT_EQ(torn.size(), 1u) << c.story.size();
    // Only the end of the finding depends on the store. That the record is torn, and how to cut it
    // by hand, is told in every case.
    EXPECT_EQ(torn[0].finding.ends_with(", which the next line stored cuts off"), c.cut)
        << torn[0].line();
    EXPECT_EQ(torn[0].mend, "truncate -s 26 /mem/story.dat (while no door runs)");
  }
}

TEST_F(BoardCheckTest, AStoryToBeMadeIsFineOnlyWhereTheAccountCanMakeIt) {
  files.remove("story.dat");
  EXPECT_EQ(pointAbout("story.dat").verdict, Verdict::Ok);
  // The directory's own problem comes up as well from here on; pointAbout looks only at story.dat,
  // whose verdict turns from Ok to Problem.
  probe.writingInBoard = refused("/mem");
  probe.owners["/mem"] = kOther;
  CheckPoint point = pointAbout("story.dat");
  EXPECT_EQ(point.verdict, Verdict::Problem);
  EXPECT_EQ(point.mend, "chown -R bbs: /mem");
}

TEST_F(BoardCheckTest, ClassicStartUpFilesAreReadAsTheDoorReadsThem) {
  // Ends in a line feed alone, which the check has to strip before it adds the drop file's name.
  files.write("sysfil.loc", ".\n");
  files.write("door.sys", "COM2:\r\n9600\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\nAnn \"Q\" Lee\r\n");
  // COM1's device is left empty and COM2's is set, so the right answer shows that the port of
  // door.sys picks the device.
  request.comDevices = {"", "/dev/ttyUSB1"};
  CheckPoint point = pointAbout("door.sys");
  EXPECT_EQ(point.line(),
            "ok door.sys: /mem/door.sys: the classic start-up opens COM2: at 9600 bit/s on "
            "/dev/ttyUSB1 (YARNSPIN_COM2) for the caller \"Ann \"Q\" Lee\"\n");
  // Ten lines and a good port, so what fails is the speed: "COM1:38400,N,8" is refused with "Bad
  // file name", and the check reports it instead of throwing.
  files.write("door.sys", "COM1:\r\n38400\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\nAnn\r\n");
  point = pointAbout("door.sys");
  EXPECT_EQ(point.verdict, Verdict::Problem) << point.line();
  EXPECT_NE(point.finding.find("(Bad file name)"), std::string::npos) << point.line();
}

TEST_F(BoardCheckTest, CheckingAsRootIsAWarningThatNamesTheOption) {
  // The uid decides and not the name. The probe still says that the files belong to 1001, which
  // does not matter to this point.
  request.account = {"root", 0};
  CheckPoint point = pointAbout("account");
  EXPECT_EQ(point.verdict, Verdict::Warning);
  EXPECT_EQ(point.mend, "yarnspin-board check /mem --as USER");
}

// bytes is the drop file's whole text, and devices is what the door would find for COM1 and COM2;
// the line follows from the two together.
struct DropFileCase {
  const char* name;
  std::string bytes;
  ComDevices devices;
  Verdict verdict;
  std::string line;  // the line point's whole finding
};

void PrintTo(const DropFileCase& c, std::ostream* os) {
  *os << c.name;
}

class DropFileCheckTest : public BoardCheckTest,
                          public testing::WithParamInterface<DropFileCase> {};

std::string door32(std::string_view commType, std::string_view handle) {
  return std::string(commType) + "\r\n" + std::string(handle) +
         "\r\n38400\r\nBBS\r\n7\r\nAnn Lee\r\nQuill\r\n30\r\n42\r\n1\r\n3\r\n";
}

std::string doorSys(std::string_view port) {
  std::string bytes = std::string(port) + "\r\n19200\r\n";
  for (int line = 3; line <= 9; ++line) bytes += std::to_string(line) + "\r\n";
  return bytes + "Ann Lee\r\n";
}

// The line that the door would take, as its own choice makes it, in words.
TEST_P(DropFileCheckTest, NamesTheLineTheDoorWouldTake) {
  const DropFileCase& c = GetParam();
  files.write("drop.sys", c.bytes);
  request.dropFile = "/mem/drop.sys";
  // Set even when empty, since a COM port without a device has to end in a problem.
  request.comDevices = c.devices;
  CheckPoint point = pointAbout("line");
  EXPECT_EQ(point.verdict, c.verdict) << point.line();
  // Compared whole. For a problem this is the reason of the door's own choice, passed on without a
  // change.
  EXPECT_EQ(point.finding, c.line);
}

// Covers the three kinds of line that the check puts into words (standard input and output, a
// descriptor, a COM port) and two drop files that leave the door without a line.
INSTANTIATE_TEST_SUITE_P(
    Lines, DropFileCheckTest,
    testing::Values(
        DropFileCase{"Socket",
                     door32("2", "5"),
                     {},
                     Verdict::Ok,
                     "the socket on descriptor 5, which the BBS hands over (DOOR32.SYS line 2)"},
        DropFileCase{"Local",
                     door32("0", "0"),
                     {},
                     Verdict::Ok,
                     "standard input and output, which the BBS hands over"},
        DropFileCase{"SocketWithoutAHandle",
                     door32("2", "-1"),
                     {},
                     Verdict::Problem,
                     "door32.sys: /mem/drop.sys: comm type 2 with handle -1 names no socket; "
                     "start the door with --connect HOST:PORT"},
        DropFileCase{"ComPortWithADevice",
                     doorSys("COM1:"),
                     {"/dev/ttyUSB0", ""},
                     Verdict::Ok,
                     "COM1 on /dev/ttyUSB0 (YARNSPIN_COM1)"},
        DropFileCase{"ComPortWithoutADevice",
                     doorSys("COM1"),
                     {},
                     Verdict::Problem,
                     "door.sys: /mem/drop.sys: COM1: names a serial port, but YARNSPIN_COM1 does "
                     "not name its device; start the door with --stdio, --fd N or --connect "
                     "HOST:PORT (for a serial port, --line DEVICE or YARNSPIN_COM1)"},
        DropFileCase{"LocalDoorSys",
                     doorSys("COM0:"),
                     {},
                     Verdict::Ok,
                     "standard input and output, which the BBS hands over"}),
    [](const testing::TestParamInfo<DropFileCase>& param) {
      return std::string(param.param.name);
    });

TEST_F(BoardCheckTest, ShowsWhatTheDoorReadsFromTheDropFile) {
  files.write("drop.sys", door32("2", "5"));
  request.dropFile = "/mem/drop.sys";
  std::string text = report(check());
  // One search over five lines holds their order as well as their text. Both names show that the
  // file was read once for each.
  EXPECT_NE(text.find("ok drop file: /mem/drop.sys: a DOOR32.SYS\n"
                      "ok caller: real name \"Ann Lee\", alias \"Quill\" (the door goes by the "
                      "real name; --name alias for the alias)\n"
                      "ok node: 3\n"
                      "ok minutes left: 42 (the door ends the call then)\n"
                      "ok speed: 38400 bit/s\n"),
            std::string::npos)
      << text;
}

TEST_F(BoardCheckTest, ADropFileTheDoorCannotReadIsAProblem) {
  request.dropFile = "/mem/missing.sys";
  // No file of that name exists, so this is the failure to open it; the case below is a file that
  // opens but cannot be understood.
  EXPECT_EQ(pointAbout("drop file").verdict, Verdict::Problem);
  files.write("drop.sys", "COM1:\r\nfast\r\n");
  request.dropFile = "/mem/drop.sys";
  CheckPoint point = pointAbout("drop file");
  EXPECT_EQ(point.verdict, Verdict::Problem);
  // rfind from position 0 asks whether the finding starts with this text. The reader's reason
  // already names the file, so the path must not be put in front a second time.
  EXPECT_EQ(point.finding.rfind("door.sys: /mem/drop.sys: ", 0), 0u) << point.line();
}

}  // namespace
}  // namespace yarnspin
