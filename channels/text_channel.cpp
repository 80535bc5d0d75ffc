#include "channels/text_channel.h"

#include "base/run_error.h"
#include "channels/field_reader.h"

namespace yarnspin {
namespace {

class ChannelSource : public ByteSource {
 public:
  explicit ChannelSource(TextChannel& channel) : channel_(channel) {}
  std::optional<std::uint8_t> take() override { return channel_.takeByte(); }
  void handBack(std::uint8_t byte) override { channel_.handBack(byte); }
  bool swallowsLineFeedAfterReturn() const override { return !channel_.isCallerLine(); }
  ErrorDetail about() const override { return channel_.about(); }

 private:
  TextChannel& channel_;
};

}  // namespace

void TextChannel::printText(std::string_view s) {
  if (mode_ == ChannelMode::Input) throw RunError(ErrorCode::BadFileMode, about());
  if (s.empty()) return;
  updateColumn(s);
  writeBytes(s);
}

void TextChannel::printLine(std::string_view s) {
  std::string line;
  line.reserve(s.size() + 2);
  line.append(s).append(endOfLine());
  printText(line);
}

void TextChannel::tabToColumn(std::int16_t k) {
  int target = (k >= 1 ? k - 1 : 0) % 255;
  std::string out;
  int column = column_;
  if (column > target) {
    out.append(endOfLine());
    column = 0;
  }
  out.append(static_cast<std::size_t>(target - column), ' ');
  printText(out);
}

std::string recordLine(std::initializer_list<std::string_view> fields, std::string_view endOfLine) {
  std::string line;
  bool first = true;
  for (std::string_view field : fields) {
    if (!first) line.push_back(',');
    first = false;
    line.push_back('"');
    line.append(field);
    line.push_back('"');
  }
  line.append(endOfLine);
  return line;
}

void TextChannel::writeRecord(std::initializer_list<std::string_view> fields) {
  printText(recordLine(fields, endOfLine()));
}

void TextChannel::updateColumn(std::string_view bytes) {
  for (char c : bytes) {
    auto byte = static_cast<std::uint8_t>(c);
    if (byte == 13) {
      column_ = 0;
    } else if (byte >= 32) {
      ++column_;  // wraps from 255 to 0
    } else if (byte == 8 && isCallerLine() && column_ > 0) {
      --column_;
    }
  }
}

void TextChannel::requireReadable() {
  if (mode_ == ChannelMode::Output || mode_ == ChannelMode::Append) {
    throw RunError(ErrorCode::InputPastEndOfFile, about());
  }
}

std::optional<std::uint8_t> TextChannel::takeByte() {
  if (handedBack_) {
    std::uint8_t byte = *handedBack_;
    handedBack_.reset();
    return byte;
  }
  return nextByte();
}

std::string TextChannel::readField() {
  requireReadable();
  ChannelSource source(*this);
  return yarnspin::readField(source);
}

std::string TextChannel::readLine() {
  requireReadable();
  ChannelSource source(*this);
  return yarnspin::readLine(source);
}

std::uint8_t TextChannel::readKey() {
  requireReadable();
  std::optional<std::uint8_t> byte = takeByte();
  if (!byte) throw RunError(ErrorCode::InputPastEndOfFile, about());
  return *byte;
}

bool TextChannel::atEnd() {
  if (mode_ == ChannelMode::Output || mode_ == ChannelMode::Append) {
    throw RunError(ErrorCode::BadFileMode, about());
  }
  if (isCallerLine()) return false;
  std::optional<std::uint8_t> byte = takeByte();
  if (!byte) return true;
  handBack(*byte);
  return false;
}

}  // namespace yarnspin
