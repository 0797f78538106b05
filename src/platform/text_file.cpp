#include "platform/text_file.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/text.h"

namespace tagmend {
namespace {

// A file is read in pieces of 64 KiB, and once it proves longer than one,
// in pieces of 256 KiB: few system calls for a long area list, little memory
// for the many small rules files.
constexpr size_t kPieceSize = 64 * 1024;
constexpr size_t kLongFilePieceSize = 256 * 1024;

}  // namespace

IoResult TextLineReader::Open(const std::string& path, ReadFor purpose) {
  error_ = platform_.OpenRead(path, &file_, purpose);
  return error_;
}

bool TextLineReader::Fill() {
  if (atEnd_) return false;
  const size_t kept = end_ - pos_;
  const size_t piece = capacity_ == 0 ? kPieceSize : kLongFilePieceSize;
  if (capacity_ - kept < piece / 2) {
    // The first piece, a longer file, or a line longer than the buffer:
    // grow it to hold what is kept and a piece.
    const size_t grown = std::max(2 * capacity_, kept + piece);
    std::unique_ptr<char[]> bigger(new char[grown]);
    if (kept > 0) std::memcpy(bigger.get(), buffer_.get() + pos_, kept);
    buffer_ = std::move(bigger);
    capacity_ = grown;
  } else if (pos_ > 0 && kept > 0) {
    std::memmove(buffer_.get(), buffer_.get() + pos_, kept);
  }
  pos_ = 0;
  end_ = kept;
  size_t got = 0;
  const IoResult read = file_->Read(buffer_.get() + end_, capacity_ - end_, &got);
  if (!read.ok()) {
    error_ = read;
    return false;
  }
  end_ += got;
  if (got == 0) atEnd_ = true;
  return true;
}

bool TextLineReader::NextLine(std::string* line) {
  line->clear();
  if (!file_ || ended_ || !error_.ok()) return false;
  try {
    return NextLineOrThrow(line);
  } catch (const std::bad_alloc&) {
    line->clear();
    line->shrink_to_fit();
    buffer_.reset();
    capacity_ = pos_ = end_ = 0;
    error_ = IoResult::OutOfMemory();
    return false;
  }
}

bool TextLineReader::NextLineView(std::string_view* line) {
  *line = std::string_view();
  if (!file_ || ended_ || !error_.ok()) return false;
  try {
    StartText();
    if (!error_.ok()) return false;
    const size_t available = end_ - pos_;
    if (available > 0) {
      const char* at = buffer_.get() + pos_;
      const LineEnd end = FindLineEnd(at, available, atEnd_);
      if (end.kind == LineEnd::Line) {
        *line = std::string_view(at, end.length);
        pos_ += end.next;
        return true;
      }
    }
  } catch (const std::bad_alloc&) {
    error_ = IoResult::OutOfMemory();
    return false;
  }
  if (!NextLine(&spill_)) return false;
  *line = spill_;
  return true;
}

bool TextLineReader::MoreText() {
  if (!file_ || ended_ || !error_.ok()) return false;
  try {
    StartText();
    while (pos_ == end_ && !atEnd_) {
      if (!Fill()) return false;
    }
  } catch (const std::bad_alloc&) {
    error_ = IoResult::OutOfMemory();
    return false;
  }
  return pos_ < end_ && buffer_[pos_] != '\x1a';
}

void TextLineReader::StartText() {
  if (started_) return;
  started_ = true;
  while (end_ - pos_ < kByteOrderMarkLength && !atEnd_) {
    if (!Fill()) return;
  }
  if (StartsWithByteOrderMark(buffer_.get() + pos_, end_ - pos_)) {
    byteOrderMark_ = true;
    pos_ += kByteOrderMarkLength;
  }
}

bool TextLineReader::NextLineOrThrow(std::string* line) {
  StartText();
  if (!error_.ok()) return false;
  bool partial = false;  // part of the line came from an earlier piece
  for (;;) {
    const size_t available = end_ - pos_;
    if (available == 0 && !atEnd_) {
      if (!Fill()) return false;
      continue;
    }
    const char* at = buffer_.get() + pos_;
    const LineEnd end = FindLineEnd(at, available, atEnd_);
    if (end.kind == LineEnd::Line) {
      line->append(at, end.length);
      pos_ += end.next;
      return true;
    }
    if (end.kind == LineEnd::TextEnd) {
      line->append(at, end.length);
      pos_ += end.length;
      ended_ = true;
      return end.length > 0 || partial;
    }
    // No line end yet: keep what there is, but a final CR waits for its LF.
    size_t take = available;
    if (take > 0 && buffer_[pos_ + take - 1] == '\r') --take;
    line->append(at, take);
    partial = partial || take > 0;
    pos_ += take;
    if (!Fill()) return false;
  }
}

bool TextLineReader::ReadTail(std::string* tail) {
  tail->clear();
  if (!file_ || !ended_ || !error_.ok()) return false;
  try {
    tail->assign(buffer_.get() + pos_, end_ - pos_);
    pos_ = end_;
    while (Fill()) {
      tail->append(buffer_.get() + pos_, end_ - pos_);
      pos_ = end_;
    }
  } catch (const std::bad_alloc&) {
    tail->clear();
    tail->shrink_to_fit();
    error_ = IoResult::OutOfMemory();
  }
  return error_.ok();
}

}  // namespace tagmend
