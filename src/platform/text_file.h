// Reading a text file line by line, so that no more of it is held than the
// lines a caller keeps.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace tagmend {

class TextLineReader {
 public:
  explicit TextLineReader(Platform& platform) : platform_(platform) {}

  // Opens a regular file, for what `purpose` says; the result of the open.
  IoResult Open(const std::string& path, ReadFor purpose = ReadFor::Reading);

  // The next line, without its line end (CR LF, CR or LF). False at the end
  // of the text (the end of the file or a Ctrl-Z byte) and on a failure,
  // which error() then holds (a failed allocation as code 8).
  bool NextLine(std::string* line);

  // The same as a view, valid until the next call: into the reader's buffer
  // where the line lies whole in it, so most lines are never copied.
  bool NextLineView(std::string_view* line);

  // True when a further line follows (looked at without reading it).
  bool MoreText();

  const IoResult& error() const { return error_; }
  // The file that was opened, for its replacement (null before an open and
  // where the platform cannot tell).
  std::shared_ptr<const FileOrigin> origin() const { return file_ ? file_->origin() : nullptr; }
  // The file began with a UTF-8 byte order mark (not part of any line).
  bool byteOrderMark() const { return byteOrderMark_; }

  // Once NextLine has returned false without a failure: everything from the
  // first Ctrl-Z byte to the end of the file (empty when there was none).
  bool ReadTail(std::string* tail);

 private:
  // Reads the next piece of the file behind what is left unread.
  bool Fill();
  bool NextLineOrThrow(std::string* line);
  // Looks for the byte order mark, once, before the first line.
  void StartText();

  Platform& platform_;
  std::unique_ptr<InputFile> file_;
  // The unread part of the file is buffer_[pos_, end_); the buffer is left
  // uninitialised beyond end_, so a fill costs no more than its read.
  std::unique_ptr<char[]> buffer_;
  size_t capacity_ = 0;
  size_t pos_ = 0;
  size_t end_ = 0;
  bool atEnd_ = false;    // the whole file is in the buffer
  bool started_ = false;  // the byte order mark has been looked for
  bool ended_ = false;    // the end of the text was reached
  bool byteOrderMark_ = false;
  IoResult error_;
  std::string spill_;  // NextLineView's line where it is not whole in the buffer
};

}  // namespace tagmend
