#include "platform/text_file.h"

#include <new>

#include "run/text.h"

namespace tagmend {
namespace {

constexpr size_t kPieceSize = 64 * 1024;

IoResult OutOfMemory() {
  return IoResult::Fail(kDosNotEnoughMemory, "not enough memory");
}

}  // namespace

IoResult TextLineReader::Open(const std::string& path) {
  error_ = platform_.OpenRead(path, &file_);
  return error_;
}

bool TextLineReader::Fill() {
  if (atEnd_) return false;
  buffer_.erase(0, pos_);
  pos_ = 0;
  const size_t kept = buffer_.size();
  buffer_.resize(kept + kPieceSize);
  size_t got = 0;
  const IoResult read = file_->Read(&buffer_[kept], kPieceSize, &got);
  buffer_.resize(kept + got);
  if (!read.ok()) {
    error_ = read;
    return false;
  }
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
    buffer_.clear();
    buffer_.shrink_to_fit();
    error_ = OutOfMemory();
    return false;
  }
}

bool TextLineReader::MoreText() {
  if (!file_ || ended_ || !error_.ok()) return false;
  try {
    StartText();
    while (pos_ == buffer_.size() && !atEnd_) {
      if (!Fill()) return false;
    }
  } catch (const std::bad_alloc&) {
    error_ = OutOfMemory();
    return false;
  }
  return pos_ < buffer_.size() && buffer_[pos_] != '\x1a';
}

void TextLineReader::StartText() {
  if (started_) return;
  started_ = true;
  while (buffer_.size() - pos_ < kByteOrderMarkLength && !atEnd_) {
    if (!Fill()) return;
  }
  if (StartsWithByteOrderMark(buffer_.data() + pos_, buffer_.size() - pos_)) {
    byteOrderMark_ = true;
    pos_ += kByteOrderMarkLength;
  }
}

bool TextLineReader::NextLineOrThrow(std::string* line) {
  StartText();
  if (!error_.ok()) return false;
  bool partial = false;  // part of the line came from an earlier piece
  for (;;) {
    const size_t available = buffer_.size() - pos_;
    if (available == 0 && !atEnd_) {
      if (!Fill()) return false;
      continue;
    }
    const LineEnd end = FindLineEnd(buffer_.data() + pos_, available, atEnd_);
    if (end.kind == LineEnd::Line) {
      line->append(buffer_, pos_, end.length);
      pos_ += end.next;
      return true;
    }
    if (end.kind == LineEnd::TextEnd) {
      line->append(buffer_, pos_, end.length);
      pos_ += end.length;
      ended_ = true;
      return end.length > 0 || partial;
    }
    // No line end yet: keep what there is, but a final CR waits for its LF.
    size_t take = available;
    if (take > 0 && buffer_[pos_ + take - 1] == '\r') --take;
    line->append(buffer_, pos_, take);
    partial = partial || take > 0;
    pos_ += take;
    if (!Fill()) return false;
  }
}

bool TextLineReader::ReadTail(std::string* tail) {
  tail->clear();
  if (!file_ || !ended_ || !error_.ok()) return false;
  try {
    tail->assign(buffer_, pos_, std::string::npos);
    buffer_.clear();
    pos_ = 0;
    while (Fill()) {
      tail->append(buffer_);
      buffer_.clear();
    }
  } catch (const std::bad_alloc&) {
    tail->clear();
    tail->shrink_to_fit();
    error_ = OutOfMemory();
  }
  return error_.ok();
}

}  // namespace tagmend
