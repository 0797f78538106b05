// A rules file as the FILE run reads it, and the text a rewrite gives it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace tagmend {

// The text of one rules file.
struct RulesText {
  static constexpr size_t kCapacity = 1000;  // lines; a longer file is left as it is
  // Its lines in file order, without their line ends, every TAB as eight blanks.
  std::vector<std::string> lines;
  bool byteOrderMark = false;  // the file began with one; a rewrite keeps it in front
  std::string tail;            // from the first Ctrl-Z to the end; a rewrite keeps it
  // The file as it was read, so that its rewrite replaces that very file
  // while it is unchanged (null where the platform cannot tell).
  std::shared_ptr<const FileOrigin> origin;
  FileTime exactTime;  // its last write as read: the time a rewrite keeps
  // A preview only: the lines as read, TABs still in them, to show the
  // change against.
  std::vector<std::string> linesAsRead;
  // No part of the text: line buffers beyond its lines, of a longer file
  // read before it, which the next file read into this text's buffers
  // writes over.
  std::vector<std::string> spareLines;
};

// What the file is read for: its rewrite (it stays held as it was read
// until it is replaced or let go), or a preview's look at it (it is only
// read, and its lines as read are kept).
enum class LoadFor { Rewrite, Preview };

enum class LoadStatus { Loaded, ReadFailed, TooManyLines };

struct LoadedRulesFile {
  LoadStatus status = LoadStatus::Loaded;
  // Loaded: the file's text. TooManyLines: the lines before the one too
  // many (for the file's area tag), nothing else.
  RulesText text;
  IoResult failure;  // ReadFailed: what failed (code 8 for a failed allocation)
};

// Reads the rules file at `path` line by line: lines end at CR LF, CR or
// LF, the text at a Ctrl-Z (what follows is kept as the tail), every TAB
// is eight blanks, a byte order mark is noted but no part of the first
// line. A file of more lines than a text holds is not loaded: reading
// stops at the first line too many. `recycled` is an earlier file's text,
// whose line buffers the new one reuses (a run of thousands of files then
// allocates for the longest lines only); its origin is let go once this
// file is read, so that a folder both are in stays open for this read.
LoadedRulesFile LoadRulesFile(Platform& platform, const std::string& path, LoadFor purpose,
                              RulesText recycled = RulesText());

// The text a rewrite gives the file: its byte order mark, the `header`
// lines, its lines, each with CR LF, and its tail.
std::string RewrittenText(const RulesText& text, const std::vector<std::string>& header);

// The lines, each followed by CR LF.
std::string JoinTextLines(const std::vector<std::string>& lines);

}  // namespace tagmend
