// SPDX-License-Identifier: MIT
#include "board/board_check.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <utility>

#include "base/host_break.h"
#include "base/line_device.h"
#include "board/story_scan.h"
#include "channels/channel_names.h"
#include "channels/channel_table.h"
#include "core/command_line.h"
#include "core/drop_file.h"
#include "core/line_choice.h"
#include "core/start_up_files.h"
#include "files/appending_file.h"
#include "line/serial_params.h"
#include "story/story_files.h"

namespace yarnspin {
namespace {

// The sample board's password (tools/demo-board), which every copy of it shares.
constexpr std::string_view kSamplePassword = "sysop";
constexpr std::string_view kLogFile = "yarnspin.log";

// The check opens disk files only; a caller's line is never asked for.
class NoLines final : public LineOpener {
 public:
  std::unique_ptr<LineDevice> open(const LineName&, const LineSettings&,
                                   std::string_view label) override {
    // Thrown as a RunError, the type that the steps of the check catch, so a refused line ends up
    // as a point of the report.
    throw RunError(ErrorCode::DeviceUnavailable, {std::string(label), {}, "not opened by a check"});
  }
};

// Reports no break, so the channels' reads run to their end or to their own failure.
class NoBreak final : public BreakWatch {
 public:
  void check() override {}
  bool stopAtOnce() const noexcept override { return false; }
};

// `value` in double quotes, its control bytes as \xNN, so that it stays on one line.
std::string quoted(std::string_view value) {
  std::string out = "\"";
  for (char c : value) {
    // Where char is signed, a byte of a UTF-8 letter such as 0xC3 is negative and would pass for a
    // control byte below 32. The cast keeps it as it is.
    auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127) {
      // Room for the backslash, the x, two digits and the closing null: byte 10 gives \x0a. Quotes
      // and backslashes in the value are not escaped, so the result is for reading and not for
      // parsing back.
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      out += escaped;
    } else {
      out.push_back(c);
    }
  }
  return out + "\"";
}

std::string octal(std::uint32_t permissions) {
  char text[8];
  // The mask keeps the permission bits and the three above them, at most four octal digits, so the
  // text fits its buffer: 0100644 gives "0644".
  std::snprintf(text, sizeof text, "%04o", unsigned(permissions & 07777));
  return text;
}

// Why an operation failed: the reason, and the door's message where it says more.
std::string because(const RunError& error) {
  const std::string& reason = error.detail().reason;
  if (reason.empty()) return std::string(error.message());
  // A reason that equals the message is given once. Otherwise the message follows in parentheses,
  // as in "... (Bad file name)".
  if (reason == error.message()) return reason;
  return reason + " (" + std::string(error.message()) + ")";
}

// Decides whether a change of owner or mode can mend the failure. The system's error counts as
// well as the door's code, since a failure may carry just one of them.
bool isRefusal(const RunError& error) {
  int err = error.detail().systemError;
  return err == EACCES || err == EPERM || error.code() == ErrorCode::PermissionDenied;
}

bool isMissing(const RunError& error) {
  return error.code() == ErrorCode::FileNotFound || error.detail().systemError == ENOENT;
}

// Runs the check step by step and gathers the points. The steps work with names relative to the
// board, which hold only once directory() has entered it through the probe. directory() also
// leaves dirWritable_ for story() and log(). A failure that a step catches becomes a point and the
// next step goes on. The file system, the probe and the request are held by reference and must
// outlive the object.
class BoardCheck {
 public:
  BoardCheck(FileSystem& files, BoardProbe& probe, const CheckRequest& request)
      : files_(files), probe_(probe), request_(request), account_(request.account.name) {}

  std::vector<CheckPoint> run() {
    if (request_.account.uid == 0) {
      warning("account",
              "checked as root, who may read and write anything; the door runs as the account "
              "the BBS starts its doors as",
              "yarnspin-board check " + request_.directory + " --as USER");
    }
    // When the board cannot be entered, its relative names would lead elsewhere, so its files are
    // left out and the one problem stands alone. The drop file has a full path and is looked at in
    // both cases.
    if (directory()) {
      registration();
      title();
      story();
      storyTemplate();
      log();
      classicStartUp();
    }
    if (!request_.dropFile.empty()) dropFile();
    // Moves the points out, so an object serves for a single run.
    return std::move(points_);
  }

 private:
  void add(Verdict verdict, std::string subject, std::string finding, std::string mend = {}) {
    points_.push_back({verdict, std::move(subject), std::move(finding), std::move(mend)});
  }
  void ok(std::string subject, std::string finding) {
    add(Verdict::Ok, std::move(subject), std::move(finding));
  }
  void warning(std::string subject, std::string finding, std::string mend = {}) {
    add(Verdict::Warning, std::move(subject), std::move(finding), std::move(mend));
  }
  void problem(std::string subject, std::string finding, std::string mend = {}) {
    add(Verdict::Problem, std::move(subject), std::move(finding), std::move(mend));
  }

  std::string pathOf(std::string_view name) const {
    return request_.directory + "/" + std::string(name);
  }
  // The colon with no group after it makes chown set the account's login group as well: for bbs
  // and /mem the command is "chown -R bbs: /mem".
  std::string chownAll() const { return "chown -R " + account_ + ": " + request_.directory; }

  // Whether `path` (a name in the board, or the board's own full path) belongs
  // to another account than the check's.
  bool ownedByAnother(const std::string& path) {
    std::optional<std::uint32_t> owner = probe_.ownerOf(path);
    // An owner that cannot be found out counts as another, so the mend is the change of owner,
    // which helps whoever holds the file.
    return !owner || *owner != request_.account.uid;
  }

  // The mend of a failure to use the board's file `name` as `access` ("r",
  // "rw") asks: the owner's change when the account was refused a file that is
  // not its own, the mode's when it is; nothing for a failure of another kind.
  std::string accessMend(const RunError& error, std::string_view name, std::string_view access) {
    if (!isRefusal(error)) return {};
    if (ownedByAnother(std::string(name))) return chownAll();
    // A change of mode helps only the file's owner, which is why the owner is looked at first.
    // With access "rw" and the account's own story.dat in /mem, this gives "chmod u+rw
    // /mem/story.dat".
    return "chmod u+" + std::string(access) + " " + pathOf(name);
  }

  // The directory: entered, listed and written in, as the door does with it.
  bool directory() {
    const std::string& dir = request_.directory;
    const std::string uses =
        "the door makes story.dat, story.tmp, yarnspin.log and sysop-gate.dat there";
    // Unlike accessMend it asks for x too, because a directory cannot be entered without it.
    auto mendFor = [&](const RunError& error) -> std::string {
      if (!isRefusal(error)) return {};
      if (ownedByAnother(dir)) return chownAll();
      return "chmod u+rwx " + dir;
    };
    // A Failure that holds a value means that the step failed. Returning false here makes run()
    // skip the board's files.
    if (Failure entered = probe_.enterBoard()) {
      problem(dir,
              account_ + " cannot enter it: " + because(*entered) + "; the door cannot start there",
              mendFor(*entered));
      return false;
    }
    Failure written = probe_.writeInBoard();
    // Kept for story() and log(): where their file does not exist yet, this decides whether the
    // door could make it. A directory that cannot be written does not end the check, as its files
    // may still be readable.
    dirWritable_ = !written;
    if (written) {
      problem(dir, account_ + " cannot write in it: " + because(*written) + "; " + uses,
              mendFor(*written));
    }
    // The door lists it only to clear what stopped doors left behind.
    Result<std::vector<std::string>> listed = files_.list(".");
    if (!listed) {
      warning(dir,
              account_ + " cannot list it: " + because(listed.failure()) +
                  "; the door cannot clear what stopped doors left there",
              mendFor(listed.failure()));
    }
    // Said only when writing and listing both worked, so the ok point does not stand beside a
    // fault of the same directory.
    if (!written && listed) ok(dir, account_ + " can enter, read and write it (" + uses + ")");
    return true;
  }

  // Opens the board's file `name` on channel `n` as the door does, or says
  // why not as a point of `verdict`; nullptr then.
  std::unique_ptr<ChannelTable> openAsDoor(ChannelNumber n, std::string_view name, Verdict verdict,
                                           std::string_view missingMend, std::string_view effect) {
    // Each call makes a table of its own. On success it is handed back with the channel still
    // open, so the caller reads on through it, and the file is let go with the table.
    auto channels = std::make_unique<ChannelTable>(files_, lines_, request_.comDevices, breaks_);
    try {
      channels->open(n, name, ChannelMode::Input);
      return channels;
    } catch (const RunError& error) {
      // A missing file needs the caller's own mend, since there is nothing whose owner or mode
      // could be changed. Other failures go to accessMend, with "r" because the file is opened for
      // input.
      std::string mend = isMissing(error) ? std::string(missingMend) : accessMend(error, name, "r");
      std::string finding =
          isMissing(error) ? "missing" : account_ + " cannot read it: " + because(error);
      add(verdict, std::string(name), finding + "; " + std::string(effect), std::move(mend));
      return nullptr;
    }
  }

  // Can give several points for the one file: whether the first field is there and set, who may
  // read the file, and whether the password is the sample's. Without a first field it stops early.
  void registration() {
    const std::string name(kRegistrationFile);
    const std::string path = pathOf(name);
    std::unique_ptr<ChannelTable> channels =
        openAsDoor(kRegistrationChannel, name, Verdict::Problem,
                   "write the sysop password as its first line", "the door's start fails");
    if (!channels) return;
    std::string password;
    try {
      // A field ends at a comma as well as at the line's end, so a file that holds ",second" has
      // an empty first field and is a problem even though its line is not empty.
      password = channels->get(kRegistrationChannel).readField();
    } catch (const RunError& error) {
      problem(name, "holds no field: " + because(error) + "; the door's start fails",
              "write the sysop password as its first line");
      return;
    }
    if (password.empty()) {
      problem(name,
              "its first field, the sysop password, is empty: Enter alone opens the sysop menu",
              "write the sysop password as its first line");
    } else {
      ok(name, account_ + " can read it, and its first field (the sysop password) is set");
    }
    Result<std::optional<FileStatus>> status = files_.status(name);
    // 0044 is the read bit of the group and of others: 0644 and 0640 both match, 0600 does not.
    // When the status cannot be had, this point is left out.
    if (status && *status && ((*status)->permissions & 0044) != 0) {
      std::string mend = "chmod 600 " + path;
      // Mode 600 leaves the file to its owner alone, so with another owner the chmod by itself
      // would shut the door's account out. The && lets it run only after the chown has worked.
      if (ownedByAnother(name)) mend = "chown " + account_ + ": " + path + " && " + mend;
      warning(name,
              "others than its owner can read it (mode " + octal((*status)->permissions) +
                  "), and it holds the sysop password",
              std::move(mend));
    }
    if (password == kSamplePassword) {
      warning(name, "the sysop password is the sample board's " + quoted(kSamplePassword),
              "write your own password as its first line");
    }
  }

  // Reads the file twice: first by field, as the title, then by line, to see whether the file
  // holds more than the door takes from it.
  void title() {
    const std::string name(kTitleFile);
    std::unique_ptr<ChannelTable> channels =
        openAsDoor(kTitleChannel, name, Verdict::Problem,
                   "printf '%s\\r\\n' 'A New Story' > " + pathOf(name), "the door's start fails");
    if (!channels) return;
    TextChannel& channel = channels->get(kTitleChannel);
    std::string title;
    try {
      title = channel.readField();
    } catch (const RunError& error) {
      problem(name, "holds no title: " + because(error) + "; the door's start fails",
              "printf '%s\\r\\n' 'A New Story' > " + pathOf(name));
      return;
    }
    ok(name, "the title is " + quoted(title));
    // What is left of the first line, and whether more lines follow.
    channels->close(kTitleChannel);
    // Opened anew so that reading starts at the first byte again. readField has already moved past
    // the title, and the rest alone would not show how the first line ends.
    channels->open(kTitleChannel, name, ChannelMode::Input);
    TextChannel& again = channels->get(kTitleChannel);
    std::string firstLine = again.readLine();
    // The channel's lines end in CR LF, so a lone line feed stays inside the text:
    // "Night\nShift\n" comes back as one line with the line feeds in it. This is tested first,
    // because such a file can also be at its end by now and would pass for a single line.
    if (firstLine.find('\n') != std::string::npos) {
      warning(name,
              "its lines end in a line feed alone, which the door reads as one line: "
              "the title is to be its only line, ended by CR LF");
    } else if (!again.atEnd()) {
      warning(name, "holds more than one line; the door reads only the first");
    }
  }

  // Where the door's next store would write in the story file `name`;
  // nothing when it cannot be read.
  std::optional<std::uint64_t> nextStoreAt(const std::string& name) {
    Result<std::unique_ptr<File>> file = files_.open(name, OpenMode::Read);
    // No answer rather than a point: story() and storyTemplate() have scanned the file before and
    // reported what they could not read.
    if (!file) return std::nullopt;
    Result<FileStatus> status = (*file)->status();
    // A failed status is passed on as the result's failure, so both failures meet in the one test
    // after the close.
    Result<std::uint64_t> at =
        status ? AppendingFile::nextPieceAt(**file, status->size) : status.failure();
    (void)(*file)->close();
    if (!at) return std::nullopt;
    return *at;
  }

  // What a story file's scan says beyond its records; `name` is the file.
  void storyForm(const std::string& name, const StoryScan& scan, std::string_view effect) {
    const std::string path = pathOf(name);
    if (scan.strayLine) {
      warning(name, "line " + std::to_string(*scan.strayLine) + " (at byte " +
                        std::to_string(scan.strayOffset) +
                        ") is no record in the door's form (\"NAME\",\"TEXT\" and CR LF); " +
                        std::string(effect));
    }
    // Whether the door's next store cuts the torn record and takes its place,
    // as the door finds it (story.vir as the story a reset makes of it).
    const std::uint64_t tornStart = scan.dataEnd - scan.tornBytes;
    // An empty answer from nextStoreAt equals no offset, so a file that cannot be read is not said
    // to be cut. The file is opened only when there is something torn.
    const bool cut = scan.tornBytes > 0 && nextStoreAt(name) == tornStart;
    const std::string store =
        name == kStoryFile ? "the next line stored" : "the first line stored after a reset";
    // A last record that is whole but for its line end is kept by adding the end, so it gets a
    // printf. One broken off earlier can only be cut back.
    if (scan.tornBytes > 0 && !scan.missingEnd.empty()) {
      // The doubled backslashes put the escapes themselves into the command, for the shell's
      // printf to turn into bytes. A missing "\n" means that the CR is there already; adding both
      // would leave a second CR.
      std::string end = scan.missingEnd == "\n" ? "\\n" : "\\r\\n";
      warning(name,
              "its last record lacks its line end" +
                  (cut ? ": " + store + " takes it for torn and cuts it off" : std::string()),
              "printf '" + end + "' >> " + path);
    } else if (scan.tornBytes > 0) {
      warning(name,
              "its last record is torn: " + std::to_string(scan.tornBytes) +
                  " bytes after the last whole record" +
                  (cut ? ", which " + store + " cuts off" : std::string()),
              "truncate -s " + std::to_string(tornStart) + " " + path +
                  " (while no door runs)");
    }
    // The byte 26 itself is at dataEnd and is not counted. With dataEnd 11 and size 23, 23 - 11 -
    // 1 = 11 bytes are out of reach. A file that ends with its byte 26, of size 12 here, gets no
    // warning.
    if (scan.size > scan.dataEnd + 1) {
      warning(name, std::to_string(scan.size - scan.dataEnd - 1) +
                        " bytes after a byte 26 (Ctrl-Z) at byte " + std::to_string(scan.dataEnd) +
                        " are out of every reader's reach");
    }
  }

  static std::string records(std::uint64_t count) {
    return std::to_string(count) + (count == 1 ? " record" : " records");
  }

  void story() {
    const std::string name(kStoryFile);
    Result<std::optional<FileStatus>> status = files_.status(name);
    // True only when the status was had and says that there is no file. A status that failed goes
    // on to the scan, whose error then tells why.
    if (status && !*status) {
      if (dirWritable_) {
        ok(name, "none yet: the door makes it when the first line is stored");
      } else {
        problem(name, "none yet, and " + account_ + " cannot make it: no line can be stored",
                chownAll());
      }
      return;
    }
    StoryScan scan;
    try {
      scan = scanStory(files_, name);
    } catch (const RunError& error) {
      // The mend asks for "rw" although reading failed, since the door also stores lines in this
      // file.
      problem(name,
              account_ + " cannot read it: " + because(error) + "; no caller can read the story",
              accessMend(error, name, "rw"));
      return;
    }
    // Tried after the scan, so that the finding can still say how many records can be read. The
    // form of the file is reported below in either case.
    if (Failure written = probe_.openForWriting(name)) {
      problem(name,
              account_ + " can read it (" + records(scan.records) +
                  ") but not write it: " + because(*written) + "; no line can be stored",
              accessMend(*written, name, "rw"));
    } else {
      ok(name, account_ + " can read and write it; " + records(scan.records));
    }
    storyForm(name, scan, "the readers pair the records after it wrongly");
  }

  // Its faults are warnings and not problems, because the door runs without the template and only
  // a story reset suffers. An empty file is a good template of 0 records; a missing one is not the
  // same, as the reset then keeps the old story.
  void storyTemplate() {
    const std::string name(kTemplateFile);
    const std::string effect = "a story reset keeps the old story under the new title";
    Result<std::optional<FileStatus>> status = files_.status(name);
    if (status && !*status) {
      warning(name, "missing: " + effect, "touch " + pathOf(name) + " (an empty template)");
      return;
    }
    StoryScan scan;
    try {
      scan = scanStory(files_, name);
    } catch (const RunError& error) {
      warning(name, account_ + " cannot read it: " + because(error) + "; " + effect,
              accessMend(error, name, "r"));
      return;
    }
    ok(name,
       account_ + " can read it; a story reset starts the story with " + records(scan.records));
    storyForm(name, scan, "a reset copies it as it is");
  }

  // Gives warnings at worst, since the log lines have the system log to go to. A file that is
  // there is tried for writing by the probe, which leaves it unchanged.
  void log() {
    const std::string name(kLogFile);
    const std::string elsewhere =
        "the door's log lines (host mode without --log) go to the system log instead "
        "(journalctl -t yarnspin)";
    Result<std::optional<FileStatus>> status = files_.status(name);
    if (status && !*status) {
      if (dirWritable_) {
        ok(name, "none yet: the door makes it at its first start in host mode without --log");
      } else {
        warning(name, "none yet, and " + account_ + " cannot make it: " + elsewhere, chownAll());
      }
      return;
    }
    if (Failure written = probe_.openForWriting(name)) {
      warning(name, account_ + " cannot write it: " + because(*written) + "; " + elsewhere,
              accessMend(*written, name, "rw"));
    } else {
      ok(name, account_ + " can append to it: the door logs there in host mode without --log");
    }
  }

  // sysfil.loc and the door.sys it names, read as the classic start-up does.
  void classicStartUp() {
    const std::string location(kLocationFile);
    Result<std::optional<FileStatus>> status = files_.status(location);
    // Its absence is no fault, and without it there is no door.sys to look for, so the step ends
    // with one ok point.
    if (status && !*status) {
      ok(location, "none: only the classic start-up (yarnspin with no arguments) needs it");
      return;
    }
    ChannelTable channels(files_, lines_, request_.comDevices, breaks_);
    std::string dropFilePath;
    try {
      channels.open(kLocationChannel, location, ChannelMode::Input);
      // The line is read up to CR LF, so in a file that ends in a line feed alone that byte is
      // still part of the text: ".\n" must become "." before the name is built from it.
      std::string systemDirectory = channels.get(kLocationChannel).readLine();
      while (systemDirectory.ends_with('\n')) systemDirectory.pop_back();
      // Joined with a backslash, as a DOS name. parseChannelName makes of it the path that the
      // report shows, while the channel is opened by the name as it stands.
      dropFilePath = systemDirectory + "\\" + std::string(kDropFileName);
      ok(location, "names the BBS's system directory " + quoted(systemDirectory));
    } catch (const RunError& error) {
      problem(
          location,
          account_ + " cannot read its line: " + because(error) + "; the classic start-up fails",
          accessMend(error, location, "r"));
      return;
    }
    const std::string subject(kDropFileName);
    try {
      ChannelName parsed = parseChannelName(dropFilePath);
      std::string shownPath = files_.fullPath(parsed.path);
      channels.open(kDropFileChannel, dropFilePath, ChannelMode::Input);
      TextChannel& dropFile = channels.get(kDropFileChannel);
      std::vector<std::string> lines;
      // The caller's name is on the tenth line, so fewer lines are a problem. n is the number
      // already read: a file of two lines is found at its end with n at 2.
      for (int n = 0; n < 10; ++n) {
        if (dropFile.atEnd()) {
          problem(subject, shownPath + ": holds " + std::to_string(n) +
                               " lines ending in CR LF, and the classic start-up needs 10");
          return;
        }
        lines.push_back(dropFile.readLine());
      }
      // The first two lines make the name that a line is opened by: "COM2:" and "9600" give
      // "COM2:9600,N,8".
      std::string lineOpenString = lines[0] + lines[1] + ",N,8";
      ChannelName port = parseChannelName(lineOpenString);
      // Must come before the parameters are parsed, as only a serial port's name has them.
      if (port.kind != ChannelName::Kind::SerialPort) {
        problem(subject, shownPath + ": line 1 " + quoted(lines[0]) +
                             " names no port of the door (COM1: or COM2:)");
        return;
      }
      // Throws for a speed it does not take, such as 38400, and the catch below makes that a
      // problem of door.sys.
      LineSettings settings = parseParameterText(port.parameterText, port.port, lineOpenString);
      const char* variable = port.port == 1 ? "YARNSPIN_COM1" : "YARNSPIN_COM2";
      // An empty setting is still ok here: nameOf gives the device to show, and the text adds that
      // the variable is not set in the check's surroundings, which may differ from the door's.
      const std::string& named =
          port.port == 1 ? request_.comDevices.com1 : request_.comDevices.com2;
      ok(subject, shownPath + ": the classic start-up opens COM" + std::to_string(port.port) +
                      ": at " + std::to_string(settings.speed) + " bit/s on " +
                      request_.comDevices.nameOf(port.port) +
                      (named.empty() ? std::string(" (") + variable + " not set here)"
                                     : std::string(" (") + variable + ")") +
                      " for the caller " + quoted(lines[9]));
    } catch (const RunError& error) {
      problem(subject, error.account() + "; the classic start-up fails");
    }
  }

  void dropFile() {
    const std::string& path = request_.dropFile;
    const std::string subject = "drop file";
    DropFile real;
    DropFile alias;
    try {
      // Read twice because each call picks one of the two names. From the second reading only
      // callerName is used; the other points come from the first.
      real = readDropFile(files_, path, path, NameField::Real);
      alias = readDropFile(files_, path, path, NameField::Alias);
    } catch (const RunError& error) {
      // A reason without a label already names the file and stands alone, as in "door.sys:
      // /mem/drop.sys: ...". Otherwise the path and the account are put in front.
      std::string finding = error.detail().label.empty() && !error.detail().reason.empty()
                                ? error.detail().reason
                                : path + ": " + account_ + " cannot read it: " + because(error);
      problem(subject, finding + "; the door's start fails");
      return;
    }
    bool door32 = real.format == DropFileFormat::Door32Sys;
    ok(subject, path + ": a " + (door32 ? "DOOR32.SYS" : "DOOR.SYS"));
    ok("caller", "real name " + quoted(real.callerName) + ", alias " + quoted(alias.callerName) +
                     " (the door goes by the real name; --name alias for the alias)");
    ok("node", std::to_string(real.node));
    ok("minutes left", real.minutesLeft
                           ? std::to_string(*real.minutesLeft) + " (the door ends the call then)"
                           : "none given: no time limit");
    ok("speed", std::to_string(real.speed) + " bit/s");
    // The default CommandLine stands for a door started without a line option, so the choice rests
    // on the drop file and the COM devices.
    Result<std::string> chosen = chooseLine(CommandLine{}, real, path, request_.comDevices, false);
    if (!chosen) {
      problem("line", chosen.failure().detail().reason);
      return;
    }
    ok("line", lineDescription(real, *chosen));
  }

  // What the line that the door's choice names is, in words.
  static std::string lineDescription(const DropFile& dropFile, const std::string& line) {
    // The fixed forms are tested first, because what remains is taken for a device's path and
    // described as a COM port.
    if (line == kStdio) return "standard input and output, which the BBS hands over";
    if (line.starts_with(kDescriptorPrefix)) {
      return "the socket on descriptor " + line.substr(kDescriptorPrefix.size()) +
             ", which the BBS hands over (DOOR32.SYS line 2)";
    }
    // A DOOR32.SYS goes by COM1's variable here, and a DOOR.SYS by the port that it names.
    int port = dropFile.format == DropFileFormat::Door32Sys ? 1 : dropFile.comPort;
    return "COM" + std::to_string(port) + " on " + line + " (YARNSPIN_COM" + std::to_string(port) +
           ")";
  }

  FileSystem& files_;
  BoardProbe& probe_;
  const CheckRequest& request_;
  std::string account_;
  NoLines lines_;
  NoBreak breaks_;
  // Set by directory(), which therefore has to run before story() and log().
  bool dirWritable_ = false;
  std::vector<CheckPoint> points_;
};

}  // namespace

std::string CheckPoint::line() const {
  std::string text;
  switch (verdict) {
    case Verdict::Ok:
      text = "ok ";
      break;
    case Verdict::Warning:
      text = "warning ";
      break;
    case Verdict::Problem:
      text = "problem ";
      break;
  }
  // Findings carry no full stop of their own; one is added only where a mend follows. Thus a point
  // reads "ok node: 3", and one with a mend ends in ". Mend it with: ...".
  text += subject + ": " + finding;
  if (!mend.empty()) text += ". Mend it with: " + mend;
  return text + "\n";
}

std::vector<CheckPoint> checkBoard(FileSystem& files, BoardProbe& probe,
                                   const CheckRequest& request) {
  // The object lives for this one expression, so the references it holds stay good, and its points
  // are moved out before it goes.
  return BoardCheck(files, probe, request).run();
}

// Only problems change the verdict; warnings are counted but leave it Ok. The count adds an s for
// all numbers but 1: "1 problem and 0 warnings".
CheckPoint summaryOf(const std::vector<CheckPoint>& points, const CheckAccount& account) {
  int problems = 0;
  int warnings = 0;
  for (const CheckPoint& point : points) {
    if (point.verdict == Verdict::Problem) ++problems;
    if (point.verdict == Verdict::Warning) ++warnings;
  }
  auto count = [](int n, std::string_view what) {
    return std::to_string(n) + " " + std::string(what) + (n == 1 ? "" : "s");
  };
  if (problems > 0) {
    return {Verdict::Problem,
            "board",
            count(problems, "problem") + " and " + count(warnings, "warning") +
                ": the door run as " + account.name + " would fail where a problem is named",
            {}};
  }
  return {
      Verdict::Ok,
      "board",
      "no problem for the door run as " + account.name + " (" + count(warnings, "warning") + ")",
      {}};
}

}  // namespace yarnspin
