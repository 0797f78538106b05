#include "rulesfile/status_words.h"

namespace tagmend {
namespace {

// The log-only error texts start under the file status column of the
// report's continuation lines.
constexpr const char* kStampErrorIndent = "                    ";

}  // namespace

StatusRemark StatusWord(ColorSlot slot, const std::string& word) {
  StatusRemark remark;
  remark.slot = slot;
  remark.text = word;
  return remark;
}

StatusRemark UnknownLineRemark(const std::string& line) {
  StatusRemark remark = StatusWord(ColorSlot::LightRed, kUnknownLineRemark);
  remark.reportedLine = line;
  return remark;
}

StatusRemark FileIoErrorRemark(int code, const std::string& logRemark) {
  StatusRemark remark = StatusWord(ColorSlot::LightRed, kFileIoErrorText);
  remark.number = static_cast<int16_t>(code);
  remark.logRemark = logRemark;
  return remark;
}

StatusRemark TimeErrorRemark(int code) {
  StatusRemark remark;
  remark.onConsole = false;
  remark.text = std::string(kStampErrorIndent) + kFileIoErrorText;
  remark.number = static_cast<int16_t>(code);
  return remark;
}

}  // namespace tagmend
