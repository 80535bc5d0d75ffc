// SPDX-License-Identifier: MIT
// Several doors on one board directory, each on its own pty: callers adding
// lines at full speed while others add too, or while a sysop prunes or
// resets the story.
#include "tests/story_nodes.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/door_harness.h"
#include "tests/support/sysop_screens.h"

namespace yarnspin::testing {
namespace {

// What story.dat holds after the last whole record, for a failure message.
std::string restOf(const StoryContents& story) {
  return std::to_string(story.rest.size()) + " bytes after the last whole record: \"" +
         printable(story.rest.substr(0, 80)) + "\"";
}

TEST(SeveralNodes, ThreeDoorsAddingAtFullSpeedStoreEveryConfirmedLineOnceAndWhole) {
  Board board;
  const StoredRecord before{"Old Hand", "Before the nodes came"};
  board.write("story.dat", storyRecord(before.name, before.text));
  const std::vector<std::string> callers = {"Node One", "Node Two", "Node Three"};
  std::vector<std::unique_ptr<DoorRun>> doors;
  for (const std::string& caller : callers) {
    doors.push_back(startNode(board, caller));
    openLineEntry(*doors.back());
  }

  std::vector<std::vector<std::string>> confirmed(callers.size());
  std::vector<std::thread> nodes;
  for (std::size_t n = 0; n < callers.size(); ++n) {
    nodes.emplace_back([&, n] {
      std::vector<std::string> lines =
          mixedLines(static_cast<char>('A' + n), 150, static_cast<unsigned>(7 + n));
      for (const std::string& text : lines) {
        if (!storeLine(*doors[n], text)) {
          ADD_FAILURE() << callers[n] << ": line " << confirmed[n].size() << " was not confirmed";
          return;
        }
        confirmed[n].push_back(text);
      }
      leaveLineEntry(*doors[n]);
    });
  }
  for (std::thread& node : nodes) node.join();

  StoryContents story = readStory(board.read("story.dat"));
  EXPECT_TRUE(story.rest.empty()) << restOf(story);
  ASSERT_FALSE(story.records.empty());
  EXPECT_EQ(story.records.front(), before);
  std::size_t total = 1;
  for (std::size_t n = 0; n < callers.size(); ++n) {
    // Each node's lines in the order it typed them, each once.
    EXPECT_EQ(differences(confirmed[n], textsBy(story.records, callers[n])), "") << callers[n];
    total += confirmed[n].size();
  }
  EXPECT_EQ(story.records.size(), total);
}

// The moments of another node's work in which the adders type lines. A line
// belongs to the moment in which it was begun: its Enter went after every
// screen that the sysop had seen by then.
enum class Moment { Idle, Before, Walk, Answer, Copy, After, Done };

const char* nameOf(Moment moment) {
  switch (moment) {
    case Moment::Idle:
      return "idle";
    case Moment::Before:
      return "before it";
    case Moment::Walk:
      return "during the walk";
    case Moment::Answer:
      return "while the sysop's answer (Y or the title) was awaited";
    case Moment::Copy:
      return "during the copy";
    case Moment::After:
      return "after it, in the same line entry";
    case Moment::Done:
      return "done";
  }
  return "?";
}

// Nodes in their line entry that type lines at full speed, on threads of
// their own, a set number in each moment that the test enters.
class Adders {
 public:
  struct Line {
    std::string text;
    Moment moment;
  };

  Adders(std::vector<DoorRun*> doors) : doors_(std::move(doors)), confirmed_(doors_.size()) {
    typedNow_.assign(doors_.size(), 0);
    for (std::size_t n = 0; n < doors_.size(); ++n) threads_.emplace_back([this, n] { type(n); });
  }
  ~Adders() { stop(); }

  // From now on each adder types `quota` more lines, or all it can until
  // the next moment when `quota` is negative.
  void enter(Moment moment, int quota) {
    std::lock_guard lock(mutex_);
    moment_ = moment;
    quota_ = quota;
    typedNow_.assign(doors_.size(), 0);
    ++generation_;
    changed_.notify_all();
  }

  // Waits until every adder has typed its quota of the moment; false (the
  // test failed) when one could not.
  bool awaitQuota() {
    std::unique_lock lock(mutex_);
    bool done = changed_.wait_for(lock, 60s, [this] {
      if (failed_) return true;
      for (int typed : typedNow_) {
        if (typed < quota_) return false;
      }
      return true;
    });
    if (!done) ADD_FAILURE() << "the adders did not type their lines " << nameOf(moment_);
    return done && !failed_;
  }

  // Ends the adders' line entries and their runs.
  void stop() {
    enter(Moment::Done, 0);
    for (std::thread& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }

  // The lines each adder has seen confirmed, in order; read after stop().
  const std::vector<Line>& confirmed(std::size_t n) const { return confirmed_[n]; }

 private:
  void type(std::size_t n) {
    static constexpr std::size_t kLengths[] = {1, 700, 5000, 40, 2500, 130, 4096, 513};
    for (int number = 0;; ++number) {
      unsigned generation;
      Moment begun;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(
            lock, [&] { return moment_ == Moment::Done || (quota_ < 0 || typedNow_[n] < quota_); });
        if (moment_ == Moment::Done) break;
        generation = generation_;
        begun = moment_;
      }
      // Only the first line is shorter than its tag and number, so that every
      // line is told apart by its text.
      std::size_t length = kLengths[static_cast<std::size_t>(number) % std::size(kLengths)];
      if (number > 0) length = std::max<std::size_t>(length, 10);
      std::string text = lineText(static_cast<char>('a' + n), number, length);
      bool stored = storeLine(*doors_[n], text);
      std::lock_guard lock(mutex_);
      if (!stored) {
        ADD_FAILURE() << "adder " << n << ": a line begun " << nameOf(begun)
                      << " was not confirmed";
        failed_ = true;
        changed_.notify_all();
        return;
      }
      confirmed_[n].push_back({text, begun});
      if (generation == generation_) ++typedNow_[n];
      changed_.notify_all();
    }
    leaveLineEntry(*doors_[n]);
  }

  std::vector<DoorRun*> doors_;
  std::vector<std::vector<Line>> confirmed_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable changed_;
  Moment moment_ = Moment::Idle;
  int quota_ = 0;
  unsigned generation_ = 0;
  std::vector<int> typedNow_;
  bool failed_ = false;
};

// The adders' lines that story.dat lacks, counted by moment, in a few words.
std::string lostByMoment(const std::vector<Adders::Line>& confirmed,
                         const std::vector<std::string>& found) {
  std::multiset<std::string> present(found.begin(), found.end());
  std::map<Moment, std::pair<int, int>> counts;  // lost, confirmed
  for (const Adders::Line& line : confirmed) {
    ++counts[line.moment].second;
    auto at = present.find(line.text);
    if (at == present.end()) {
      ++counts[line.moment].first;
    } else {
      present.erase(at);
    }
  }
  std::string out;
  for (const auto& [moment, count] : counts) {
    if (count.first == 0) continue;
    out += std::to_string(count.first) + " of " + std::to_string(count.second) +
           " lost that were begun " + nameOf(moment) + "; ";
  }
  return out;
}

// The text of the record that a walk screen shows, up to its question.
std::string walkedText(const std::string& screen) {
  std::size_t start = screen.find("\n\r  ", screen.rfind("\f\r"));
  std::size_t end = screen.size() - kDeleteQuestion.size() - 4;
  if (start == std::string::npos || end < start + 4) return {};
  return screen.substr(start + 4, end - start - 4);
}

// Options for the sysop's door: with strace at hand, every rename waits half
// a second, which holds the copy open while the adders go on.
DoorOptions slowRenames() {
  if (!haveStrace()) return {};
  return traced({"-e", "inject=rename,renameat,renameat2:delay_enter=500ms"});
}

std::vector<StoredRecord> oldRecords() {
  std::vector<StoredRecord> records;
  for (int i = 1; i <= 6; ++i) records.push_back({"Old Hand", "Old line " + std::to_string(i)});
  return records;
}

const std::vector<std::string> kAdders = {"Node Two", "Node Three"};

// Starts a door for each of kAdders, at its line entry, into `adderDoors`,
// and returns the sysop's door (its renames slowed), at the sysop menu.
std::unique_ptr<DoorRun> startSysopAndAdders(const Board& board,
                                             std::vector<std::unique_ptr<DoorRun>>& adderDoors) {
  std::unique_ptr<DoorRun> sysop = startNode(board, "The Sysop", slowRenames());
  for (const std::string& caller : kAdders) {
    adderDoors.push_back(startNode(board, caller));
    openLineEntry(*adderDoors.back());
  }
  openSysopMenu(*sysop);
  return sysop;
}

TEST(SeveralNodes, ADeletionPassLosesNoLineThatOtherNodesAddMeanwhile) {
  Board board;
  board.write("story.dat", recordsOf(oldRecords()));
  std::vector<std::unique_ptr<DoorRun>> adderDoors;
  std::unique_ptr<DoorRun> sysop = startSysopAndAdders(board, adderDoors);
  Adders adders({adderDoors[0].get(), adderDoors[1].get()});

  // The sysop deletes two old lines and keeps everything else the walk shows.
  const std::set<std::string> deleted = {"Old line 2", "Old line 5"};
  adders.enter(Moment::Walk, 5);
  sysop->send("B");
  bool atFinalQuestion = false;
  for (bool first = true;; first = false) {
    auto next = sysop->tryReadUntilAny({kDeleteQuestion, kFinalQuestion, kChoicePrompt}, 20s);
    if (!next || next->first == 2) {
      ADD_FAILURE() << "the pass did not reach its final question: "
                    << printable(next ? next->second.substr(0, 300) : "nothing");
      break;
    }
    if (next->first == 1) {
      atFinalQuestion = true;
      break;
    }
    // The adders' first lines are stored while the walk is under way.
    if (first && !adders.awaitQuota()) break;
    sysop->send(deleted.count(walkedText(next->second)) ? "y" : "n");
  }
  if (atFinalQuestion) {
    adders.enter(Moment::Answer, 5);
    adders.awaitQuota();
    adders.enter(Moment::Copy, 100);
    sysop->send("y");
    std::optional<std::string> menu = sysop->tryReadUntil(kChoicePrompt, 20s);
    EXPECT_EQ(printable(menu.value_or("nothing")), printable("y\n\r" + sysopMenuScreen()));
    adders.enter(Moment::After, 5);
    adders.awaitQuota();
  }
  adders.stop();
  leaveDoor(*sysop);

  StoryContents story = readStory(board.read("story.dat"));
  EXPECT_TRUE(story.rest.empty()) << restOf(story);
  EXPECT_EQ(textsBy(story.records, "Old Hand"),
            (std::vector<std::string>{"Old line 1", "Old line 3", "Old line 4", "Old line 6"}));
  std::size_t total = 4;
  for (std::size_t n = 0; n < kAdders.size(); ++n) {
    std::vector<std::string> expected;
    for (const Adders::Line& line : adders.confirmed(n)) expected.push_back(line.text);
    std::vector<std::string> found = textsBy(story.records, kAdders[n]);
    EXPECT_EQ(differences(expected, found), "")
        << kAdders[n] << ": " << lostByMoment(adders.confirmed(n), found);
    total += expected.size();
  }
  EXPECT_EQ(story.records.size(), total);
}

TEST(SeveralNodes, EveryLineStoredAfterAResetIsInTheNewStory) {
  Board board;
  const std::vector<StoredRecord> storyTemplate = {{"The Sysop", "Chapter two begins here."},
                                                   {"The Sysop", ""}};
  board.write("story.dat", recordsOf(oldRecords()));
  board.write("story.vir", recordsOf(storyTemplate));
  std::vector<std::unique_ptr<DoorRun>> adderDoors;
  std::unique_ptr<DoorRun> sysop = startSysopAndAdders(board, adderDoors);
  Adders adders({adderDoors[0].get(), adderDoors[1].get()});

  adders.enter(Moment::Before, 5);
  bool reset = false;
  if (adders.awaitQuota()) {
    adders.enter(Moment::Copy, 100);
    sysop->send("C");
    std::optional<std::string> prompt = sysop->tryReadUntil(kTitlePrompt, 20s);
    EXPECT_EQ(printable(prompt.value_or("nothing")), printable("C\n\r" + kTitlePrompt));
    adders.enter(Moment::Answer, 5);
    adders.awaitQuota();
    sysop->send("New Tale\r");
    std::optional<std::string> menu = sysop->tryReadUntil(kChoicePrompt, 20s);
    EXPECT_EQ(printable(menu.value_or("nothing")), printable("New Tale\r" + sysopMenuScreen()));
    adders.enter(Moment::After, 5);
    reset = adders.awaitQuota();
  }
  adders.stop();
  leaveDoor(*sysop);
  ASSERT_TRUE(reset);

  // Lines stored before the reset are gone with the old story; those begun
  // after its copy (the title prompt had come) are all in the new one. A line
  // begun while the copy was made went to one story or the other: when any
  // did reach the new story, the latest of them did.
  StoryContents story = readStory(board.read("story.dat"));
  EXPECT_TRUE(story.rest.empty()) << restOf(story);
  ASSERT_GE(story.records.size(), storyTemplate.size());
  EXPECT_EQ(std::vector<StoredRecord>(story.records.begin(), story.records.begin() + 2),
            storyTemplate);
  std::size_t total = storyTemplate.size();
  for (std::size_t n = 0; n < kAdders.size(); ++n) {
    std::vector<std::string> duringCopy, afterCopy;
    std::vector<Adders::Line> keptByDesign;
    for (const Adders::Line& line : adders.confirmed(n)) {
      if (line.moment == Moment::Copy) duringCopy.push_back(line.text);
      if (line.moment == Moment::Answer || line.moment == Moment::After) {
        afterCopy.push_back(line.text);
        keptByDesign.push_back(line);
      }
    }
    std::vector<std::string> found = textsBy(story.records, kAdders[n]);
    std::size_t fromCopy = found.size() > afterCopy.size() ? found.size() - afterCopy.size() : 0;
    fromCopy = std::min(fromCopy, duringCopy.size());
    std::vector<std::string> expected(duringCopy.end() - static_cast<long>(fromCopy),
                                      duringCopy.end());
    expected.insert(expected.end(), afterCopy.begin(), afterCopy.end());
    EXPECT_EQ(differences(expected, found), "")
        << kAdders[n] << ": " << lostByMoment(keptByDesign, found);
    total += found.size();
  }
  EXPECT_EQ(story.records.size(), total);
  EXPECT_EQ(board.read("story.ttl"), "New Tale\r\n");
}

TEST(SeveralNodes, TwoSysopsPruningAtOnceNeverMixTheirChoices) {
  // Both sysops walk the same four lines at once: the first deletes line 1,
  // the second line 2. Then the first confirms, then the second. The first
  // pass leaves exactly its own choice: lines 2, 3 and 4. The story the
  // second sysop went through is then gone, so the second pass changes
  // nothing and says so: the first sysop's deletion stands, and no line that
  // another node might have stored meanwhile can be lost.
  Board board;
  std::vector<StoredRecord> lines;
  for (int i = 1; i <= 4; ++i) lines.push_back({"Old Hand", "Line " + std::to_string(i)});
  board.write("story.dat", recordsOf(lines));
  std::unique_ptr<DoorRun> first = startNode(board, "Sysop One");
  std::unique_ptr<DoorRun> second = startNode(board, "Sysop Two");
  openSysopMenu(*first);
  openSysopMenu(*second);

  first->send("B");
  second->send("B");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The walks go on side by side, a record each in turn; the first
    // reaches its final question before the second answers its last record.
    EXPECT_EQ(walkedText(first->readUntil(kDeleteQuestion)), lines[i].text);
    first->send(i == 0 ? "y" : "n");
    if (i + 1 == lines.size()) first->readUntil(kFinalQuestion);
    EXPECT_EQ(walkedText(second->readUntil(kDeleteQuestion)), lines[i].text);
    second->send(i == 1 ? "y" : "n");
  }
  second->readUntil(kFinalQuestion);

  first->send("y");
  EXPECT_EQ(printable(first->readUntil(kChoicePrompt)), printable("y\n\r" + sysopMenuScreen()));
  EXPECT_EQ(board.read("story.dat"), recordsOf({lines[1], lines[2], lines[3]}))
      << "the first sysop's pass did not apply the first sysop's choices";
  second->send("y");
  EXPECT_EQ(printable(second->readUntil(kChoicePrompt)),
            printable("y\n\rThe story was not changed: it was replaced during the pass.\n\r" +
                      sysopMenuScreen()));
  EXPECT_EQ(board.read("story.dat"), recordsOf({lines[1], lines[2], lines[3]}))
      << "the second sysop's pass replaced the first one's";
  // story.tmp holds the records of the last pass answered, the second's.
  EXPECT_EQ(board.read("story.tmp"), recordsOf({lines[0], lines[2], lines[3]}));
  leaveDoor(*first);
  leaveDoor(*second);
}

}  // namespace
}  // namespace yarnspin::testing
