#include "rulesfile/rules_files.h"

#include <iterator>
#include <new>

#include "base/text.h"
#include "platform/text_file.h"

namespace tagmend {
namespace {

constexpr const char* kTabBlanks = "        ";
constexpr size_t kKeptLineCapacity = 1024;

}  // namespace

LoadedRulesFile LoadRulesFile(Platform& platform, const std::string& path, LoadFor purpose,
                              RulesText recycled) {
  LoadedRulesFile loaded;
  RulesText& text = loaded.text;
  // The line texts of the last file are written over, not freed. A line
  // kept unusually long is let go, so that what stays is small.
  text.lines = std::move(recycled.lines);
  try {
    text.lines.insert(text.lines.end(), std::make_move_iterator(recycled.spareLines.begin()),
                      std::make_move_iterator(recycled.spareLines.end()));
  } catch (const std::bad_alloc&) {
    // Without the spare buffers the file is read all the same.
  }
  for (std::string& kept : text.lines) {
    if (kept.capacity() > kKeptLineCapacity) std::string().swap(kept);
  }
  const bool keepAsRead = purpose == LoadFor::Preview;
  TextLineReader reader(platform);
  size_t count = 0;
  // A preview replaces nothing; it only tells a file in use, as a run would.
  if (reader.Open(path, keepAsRead ? ReadFor::Tag : ReadFor::Rewrite).ok()) {
    try {
      for (;;) {
        // A file of more lines than the text holds is left as it is; the
        // lines beyond are not even read.
        if (count == RulesText::kCapacity && reader.MoreText()) {
          loaded.status = LoadStatus::TooManyLines;
          break;
        }
        if (count == text.lines.size()) text.lines.emplace_back();
        std::string& line = text.lines[count];
        if (!reader.NextLine(&line)) break;
        if (keepAsRead) text.linesAsRead.push_back(line);
        if (line.find('\t') != std::string::npos) line = ReplaceAll(line, "\t", kTabBlanks);
        ++count;
      }
      if (loaded.status == LoadStatus::Loaded) reader.ReadTail(&text.tail);
    } catch (const std::bad_alloc&) {
      return LoadedRulesFile{LoadStatus::ReadFailed, RulesText(), IoResult::OutOfMemory()};
    }
  }
  if (!reader.error().ok()) {
    return LoadedRulesFile{LoadStatus::ReadFailed, RulesText(), reader.error()};
  }
  // The buffers beyond the file's lines stay for the next file.
  text.spareLines = std::move(recycled.spareLines);
  text.spareLines.clear();
  try {
    text.spareLines.assign(std::make_move_iterator(text.lines.begin() + count),
                           std::make_move_iterator(text.lines.end()));
  } catch (const std::bad_alloc&) {
    text.spareLines.clear();  // let go, as the text needs them no more
  }
  text.lines.resize(count);
  // The lines read stay, for the file's area tag; the rest is not read,
  // and the file is not replaced.
  if (loaded.status == LoadStatus::TooManyLines) return loaded;
  text.origin = reader.origin();
  if (text.origin) text.exactTime = text.origin->mtime;
  text.byteOrderMark = reader.byteOrderMark();
  return loaded;
}

std::string JoinTextLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) {
    out += line;
    out += "\r\n";
  }
  return out;
}

std::string RewrittenText(const RulesText& text, const std::vector<std::string>& header) {
  std::string out;
  if (text.byteOrderMark) out += kByteOrderMark;
  out += JoinTextLines(header);
  out += JoinTextLines(text.lines);
  out += text.tail;
  return out;
}

}  // namespace tagmend
