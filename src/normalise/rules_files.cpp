#include "normalise/rules_files.h"

#include <algorithm>
#include <new>

#include "base/dos_time.h"
#include "base/text.h"
#include "index/rules_index.h"
#include "normalise/area_list.h"
#include "normalise/area_tag.h"
#include "normalise/header.h"
#include "normalise/status_words.h"
#include "normalise/timestamp.h"
#include "platform/text_file.h"
#include "run/diff_view.h"
#include "run/messages.h"
#include "scan/rules_scan.h"

namespace tagmend {
namespace {

constexpr const char* kTabBlanks = "        ";
constexpr size_t kKeptLineCapacity = 1024;

// A file that could not be loaded keeps no part in the counts of changed or
// good files, but its area stays in the index: a file of too many lines
// gives the tag of its first lines as they stand, one that could not be read
// the tag the index had for it.
void SkipRulesFile(RunContext& ctx, RulesFileEntry& entry, LoadStatus status) {
  ++ctx.counters.skipped;
  entry.areaTag = status == LoadStatus::TooManyLines ? AreaTagAsItStands(ctx.text.lines)
                                                     : ExistingIndexTag(ctx, entry.name);
}

void ReportLoadFailure(RunContext& ctx, LoadStatus status, const IoResult& failure) {
  if (status == LoadStatus::TooManyLines) {
    AppendStatusWord(ctx, ColorSlot::LightRed, kTooManyLinesRemark);
    NoteFailure(ctx);
  } else {
    AppendFileIoError(ctx, failure);
  }
}

// A file read for its rewrite that is not (or no longer) to be replaced is
// let go at once: another program that opens it for writing waits no more.
void LetGoOfFileRead(RunContext& ctx) {
  if (ctx.text.origin) ctx.text.origin->Release();
}

// One line of the report: its label on each channel and its counter.
struct ReportLine {
  const char* consoleLabel;
  const char* logLabel;
  int16_t RunCounters::*counter;
};

constexpr ReportLine kReportLines[] = {
    {"Ok               ", "Ok                   ", &RunCounters::ok},
    {"          Changed          ", "                    Changed              ",
     &RunCounters::changed},
    {"          Auto-Created     ", "                    Auto-Created         ",
     &RunCounters::autoCreated},
    {"          Skipped          ", "                    Skipped              ",
     &RunCounters::skipped},
};

}  // namespace

void OpenFileStatusLine(RunContext& ctx, const std::string& name) {
  SetColor(ctx, ColorSlot::LightGray);
  WriteText(ctx.console, kStatusBullet);
  WriteText(ctx.log, "+ " + TimeText(ctx) + "  ");
  SetColor(ctx, ColorSlot::White);
  WriteText(ctx.console, "Check : ");
  WriteText(ctx.log, "Check : ");
  // All 12 characters, a NUL included: the status words line up for every name.
  SetColor(ctx, ColorSlot::LightCyan);
  WriteText(ctx.console, name);
  ZoneStep(ctx.console);
  WriteText(ctx.log, name);
  ZoneStep(ctx.log);
}

void EndFileStatusLine(RunContext& ctx) {
  EndLine(ctx.console);
  EndLine(ctx.log);
  // A rewrite whose folder could not be flushed has its own line after.
  ReportUnflushed(ctx);
  RulesText& text = ctx.text;
  if (!text.rewritePending) return;
  // A preview shows the rewrite it did not do right under the file's line.
  text.rewritePending = false;
  std::vector<std::string> rewritten = text.rewriteHeader;
  rewritten.insert(rewritten.end(), text.lines.begin(), text.lines.begin() + text.lineCount);
  ShowFileDiff(ctx, text.rewritePath, text.linesAsRead, rewritten);
}

LoadStatus LoadRulesFile(RunContext& ctx, const std::string& path, IoResult* failure) {
  RulesText& text = ctx.text;
  text.lineCount = 0;
  text.byteOrderMark = false;
  text.tail.clear();
  text.linesAsRead.clear();
  const bool keepAsRead = ctx.settings.preview;
  // The line texts of the last file are written over, not freed: a run of
  // thousands of files then allocates for the longest lines only. A line
  // kept unusually long is let go, so that what stays is small.
  for (std::string& kept : text.lines) {
    if (kept.capacity() > kKeptLineCapacity) std::string().swap(kept);
  }
  TextLineReader reader(ctx.platform);
  LoadStatus status = LoadStatus::Loaded;
  size_t count = 0;
  // A preview replaces nothing; it only tells a file in use, as a run would.
  if (reader.Open(path, keepAsRead ? ReadFor::Tag : ReadFor::Rewrite).ok()) {
    try {
      for (;;) {
        // A file of more lines than the text holds is left as it is; the
        // lines beyond are not even read.
        if (count == static_cast<size_t>(RulesText::kCapacity) && reader.MoreText()) {
          status = LoadStatus::TooManyLines;
          break;
        }
        if (count == text.lines.size()) text.lines.emplace_back();
        std::string& line = text.lines[count];
        if (!reader.NextLine(&line)) break;
        if (keepAsRead) text.linesAsRead.push_back(line);
        if (line.find('\t') != std::string::npos) line = ReplaceAll(line, "\t", kTabBlanks);
        ++count;
      }
      if (status == LoadStatus::Loaded) reader.ReadTail(&text.tail);
    } catch (const std::bad_alloc&) {
      text.origin.reset();
      text.lines.clear();
      text.lines.shrink_to_fit();
      std::vector<std::string>().swap(text.linesAsRead);
      *failure = IoResult::Fail(kDosNotEnoughMemory, "not enough memory");
      return LoadStatus::ReadFailed;
    }
  }
  // The last file's origin is let go only now: while it is held, its folder
  // stays open for this file's read too.
  text.origin = reader.origin();
  if (!reader.error().ok()) {
    text.origin.reset();
    text.lines.clear();
    text.tail.clear();
    *failure = reader.error();
    return LoadStatus::ReadFailed;
  }
  if (status != LoadStatus::Loaded) {
    // The lines read stay, for the file's area tag; the rest is not read,
    // and the file is not replaced.
    text.origin.reset();
    text.lines.resize(count);
    text.lineCount = static_cast<int16_t>(count);
    return status;
  }
  text.lines.resize(count);
  text.byteOrderMark = reader.byteOrderMark();
  text.lineCount = static_cast<int16_t>(count);
  return LoadStatus::Loaded;
}

IoResult ReplaceRulesFile(RunContext& ctx, const std::string& path,
                          const std::vector<std::string>& header) {
  RulesText& text = ctx.text;
  if (ctx.settings.preview) {
    // Nothing is written; what would be is shown once the status line is done.
    text.rewritePending = true;
    text.rewritePath = path;
    text.rewriteHeader = header;
    ctx.outcome.wouldChange = true;
    return IoResult::Ok();
  }
  return ctx.platform.ReplaceFile(path, RewrittenText(text, header), &text.exactTime, &text.origin);
}

std::string RewrittenText(const RulesText& text, const std::vector<std::string>& header) {
  std::string out;
  if (text.byteOrderMark) out += kByteOrderMark;
  out += JoinTextLines(header, static_cast<int>(header.size()));
  out += JoinTextLines(text.lines, text.lineCount);
  out += text.tail;
  return out;
}

bool FinishWriteBack(RunContext& ctx, const std::string& path, const IoResult& written) {
  if (!written.standsReplaced()) {
    AppendFileIoError(ctx, written);
    return false;
  }
  NoteUnflushed(ctx, path, written);
  // Counted once it is on disk: a write that failed rebuilds no index.
  ++ctx.counters.changed;
  RestoreFileTimestamp(ctx, written);
  AppendStatusWord(ctx, ColorSlot::LightRed, kModifiedWord);
  return true;
}

bool WriteBackRulesFile(RunContext& ctx, const std::string& path) {
  return FinishWriteBack(ctx, path, ReplaceRulesFile(ctx, path, {}));
}

void ConcludeRulesFile(RunContext& ctx, RulesFileEntry& entry) {
  const RulesText& text = ctx.text;
  if (text.changed == 1 && !WriteBackRulesFile(ctx, RulesFilePath(ctx.settings, entry))) {
    // Read but not rewritten: the file keeps its text, the index its area.
    ++ctx.counters.skipped;
    return;
  }
  if (text.areaLineFound == 1 && text.changed == 0) {
    ++ctx.counters.ok;
    AppendStatusWord(ctx, ColorSlot::LightGreen, kOkWord);
  }
  if (text.areaLineFound == 0) {
    if (ctx.settings.areaListSupport) {
      CreateHeaderFromAreaList(ctx, entry.name, entry.realName);
      entry.areaTag = text.areaTag;
    } else {
      ReportNameNotFound(ctx);
    }
  }
}

void ProcessRulesFile(RunContext& ctx, RulesFileEntry& entry) {
  if (!ReadAndNormaliseRulesFile(ctx, entry)) return;
  ConcludeRulesFile(ctx, entry);
  LetGoOfFileRead(ctx);
  EndFileStatusLine(ctx);
}

namespace {

// A file written anew between the scan and its read (a tosser put a new
// one under the name) is mended from the text read, so it keeps the time
// that text has, not the one the scan saw: a rewrite must not date new
// rules back.
void TakeTimeOfFileAsRead(RunContext& ctx) {
  RulesText& text = ctx.text;
  if (text.origin == nullptr || text.origin->mtime == text.exactTime) return;
  text.exactTime = text.origin->mtime;
  DosWordsOf(ctx.platform.ToLocalTime(text.exactTime), &text.fileDate, &text.fileTime);
}

}  // namespace

bool ReadAndNormaliseRulesFile(RunContext& ctx, RulesFileEntry& entry) {
  RulesText& text = ctx.text;
  text.changed = 0;
  text.areaTag.clear();
  text.rewritePending = false;
  text.fileDate = entry.date;
  text.fileTime = entry.time;
  text.exactTime = entry.exactTime;
  OpenFileStatusLine(ctx, entry.name);

  IoResult failure;
  const LoadStatus load = LoadRulesFile(ctx, RulesFilePath(ctx.settings, entry), &failure);
  if (load != LoadStatus::Loaded) {
    ReportLoadFailure(ctx, load, failure);
    SkipRulesFile(ctx, entry, load);
    EndFileStatusLine(ctx);
    return false;
  }
  TakeTimeOfFileAsRead(ctx);
  const NormalisedHeader header = NormaliseHeader(text.lines);
  for (const std::string& line : header.unknownLines) {
    SetColor(ctx, ColorSlot::LightRed);
    WriteText(ctx.console, "unknown line ");
    WriteText(ctx.log, "unknown line ");
    WriteText(ctx.console, "  " + line);
    EndLine(ctx.console);
    Beep(ctx);
  }
  if (header.tagReplaced) AppendStatusWord(ctx, ColorSlot::LightBlue, "Tag replaced ");
  const ExtractedAreaTag area = ExtractAreaTag(text.lines);
  if (area.changed) AppendStatusWord(ctx, ColorSlot::Cyan, "UCase for FE ");
  text.changed = header.changed || area.changed ? 1 : 0;
  text.areaLineFound = area.areaLineFound ? 1 : 0;
  text.areaTag = area.tag;
  entry.areaTag = text.areaTag;
  return true;
}

namespace {

// A FILE run's rules files in groups that share their trips to the disk
// (Platform::ReplaceFiles). Each file is read and normalised as soon as its
// turn comes, but what the run shows of it is held back until the files
// before it and itself are replaced, so that every line reads as if the
// files were done one by one and none is shown before its file is on disk.
class ReplacementGroup {
 public:
  // A group is no larger than the file handles left allow: a file that
  // found no handle would fail where, done on its own, it would not.
  explicit ReplacementGroup(RunContext& ctx)
      : ctx_(ctx),
        mostFiles_(std::max<size_t>(1, std::min(kMostFiles, ctx.platform.ReplaceGroupCapacity()))) {
  }

  void Process(RulesFileEntry& entry) {
    if (Shares(entry)) Replace();
    members_.emplace_back();
    Member& member = members_.back();
    Hold(&member.output);
    const Next next = Prepare(entry, &member);
    Hold(nullptr);
    // Only a file that waits in the group for its replacement stays held.
    if (next == Next::Done) LetGoOfFileRead(ctx_);
    if (next == Next::OneByOne) {
      // Two replacements of one file (a mended text, then a header from the
      // area list): the group goes first, then this file the usual way.
      OpenLine line = SetOpenLineAside(ctx_.console, ctx_.log);
      Member self = std::move(members_.back());
      members_.pop_back();
      Replace();
      PutOpenLineBack(ctx_.console, ctx_.log, std::move(line));
      ReleaseHeldOutput(ctx_.console, ctx_.log, self.output);
      ConcludeRulesFile(ctx_, entry);
      LetGoOfFileRead(ctx_);
      EndFileStatusLine(ctx_);
      return;
    }
    if (next == Next::Replace) {
      member.line = SetOpenLineAside(ctx_.console, ctx_.log);
      ++staged_;
      bytes_ += replacements_.back().contents.size();
    }
    if (staged_ == 0 || staged_ >= mostFiles_ || bytes_ >= kMostBytes) Replace();
  }

  // Replaces the files of the group, showing the lines of each as soon as
  // it stands replaced (so a run stopped in the middle of a group has shown
  // what it has done), and those of the files after the last one at the end.
  void Replace() {
    size_t shown = 0;  // members whose lines are out
    // The members up to the next one that waits for its replacement needed
    // none: they wait for nothing more.
    const auto showUnreplaced = [this, &shown] {
      while (shown < members_.size() && members_[shown].kind == Kind::None) {
        ReleaseHeldOutput(ctx_.console, ctx_.log, members_[shown++].output);
      }
    };
    std::vector<bool> toldUnflushed(replacements_.size(), false);
    const auto replaced = [this, &shown, &showUnreplaced, &toldUnflushed](size_t index,
                                                                          const IoResult& result) {
      showUnreplaced();
      Member& member = members_[shown++];
      PutOpenLineBack(ctx_.console, ctx_.log, std::move(member.line));
      ReleaseHeldOutput(ctx_.console, ctx_.log, member.output);
      Conclude(member, replacements_[index], result);
      EndFileStatusLine(ctx_);
      toldUnflushed[index] = result.replaced;
      showUnreplaced();
    };
    std::vector<IoResult> results;
    if (!replacements_.empty()) ctx_.platform.ReplaceFiles(&replacements_, &results, replaced);
    // A folder flushed once all the group's files are replaced (and shown)
    // tells its failure after them.
    for (size_t i = 0; i < results.size(); ++i) {
      if (!toldUnflushed[i]) NoteUnflushed(ctx_, replacements_[i].path, results[i]);
    }
    ReportUnflushed(ctx_);
    showUnreplaced();
    members_.clear();
    replacements_.clear();
    staged_ = 0;
    bytes_ = 0;
  }

 private:
  // Files and bytes of new text that a group holds at most: the group's
  // texts are all in memory at once.
  static constexpr size_t kMostFiles = 64;
  static constexpr size_t kMostBytes = 1024 * 1024;

  enum class Next { Done, Replace, OneByOne };
  enum class Kind { None, WriteBack, Header };

  struct Member {
    HeldOutput output;
    Kind kind = Kind::None;
    OpenLine line;  // the file's status line, open until it is replaced
    RulesFileEntry* entry = nullptr;
    bool nameNotFound = false;        // WriteBack: no area line, no area list
    std::vector<std::string> header;  // Header: the lines put in front
  };

  void Hold(HeldOutput* held) {
    ctx_.console.Hold(held);
    ctx_.log.Hold(held);
  }

  // A file that one waiting in the group will replace is read only after.
  bool Shares(const RulesFileEntry& entry) const {
    if (!entry.identity.known()) return false;
    for (const Member& member : members_) {
      if (member.kind != Kind::None && member.entry->identity == entry.identity) return true;
    }
    return false;
  }

  // Everything ProcessRulesFile does up to the replacement of the file, as
  // ConcludeRulesFile decides it.
  Next Prepare(RulesFileEntry& entry, Member* member) {
    if (!ReadAndNormaliseRulesFile(ctx_, entry)) return Next::Done;
    const RulesText& text = ctx_.text;
    const bool areaList = ctx_.settings.areaListSupport;
    if (text.changed == 1) {
      if (text.areaLineFound == 0 && areaList) return Next::OneByOne;
      member->kind = Kind::WriteBack;
      member->nameNotFound = text.areaLineFound == 0;
      Stage(entry, member, RewrittenText(text, {}));
      return Next::Replace;
    }
    if (text.areaLineFound == 0 && areaList) {
      if (HeaderFromAreaList(ctx_, entry.name, &member->header)) {
        member->kind = Kind::Header;
        Stage(entry, member, RewrittenText(text, member->header));
        return Next::Replace;
      }
    } else {
      ConcludeRulesFile(ctx_, entry);  // no replacement: "Ok" or "Name not found"
    }
    EndFileStatusLine(ctx_);
    return Next::Done;
  }

  void Stage(RulesFileEntry& entry, Member* member, std::string contents) {
    member->entry = &entry;
    replacements_.push_back(FileReplacement{RulesFilePath(ctx_.settings, entry),
                                            std::move(contents), ctx_.text.exactTime,
                                            ctx_.text.origin});
  }

  // The rest of ConcludeRulesFile, once the file is replaced or has failed.
  void Conclude(Member& member, const FileReplacement& file, const IoResult& written) {
    if (member.kind == Kind::WriteBack) {
      if (!FinishWriteBack(ctx_, file.path, written)) {
        ++ctx_.counters.skipped;
      } else if (member.nameNotFound) {
        ReportNameNotFound(ctx_);
      }
      return;
    }
    const std::string tag = FinishHeaderCreation(ctx_, file.path, member.header, written);
    if (written.standsReplaced()) member.entry->areaTag = tag;
  }

  RunContext& ctx_;
  const size_t mostFiles_;
  std::vector<Member> members_;
  std::vector<FileReplacement> replacements_;  // of the members that wait for one, in order
  size_t staged_ = 0;
  size_t bytes_ = 0;
};

}  // namespace

void PrintRunReport(RunContext& ctx) {
  SetColor(ctx, ColorSlot::LightGray);
  WriteText(ctx.console, kStatusBullet);
  SetColor(ctx, ColorSlot::White);
  WriteText(ctx.console, "Report: ");
  SetColor(ctx, ColorSlot::Yellow);
  for (const ReportLine& line : kReportLines) {
    WriteText(ctx.console, line.consoleLabel);
    WriteNumber(ctx.console, ctx.counters.*line.counter);
    EndLine(ctx.console);
  }

  WriteText(ctx.log, "+ " + TimeText(ctx) + "  Report: ");
  for (const ReportLine& line : kReportLines) {
    WriteText(ctx.log, line.logLabel);
    WriteNumber(ctx.log, ctx.counters.*line.counter);
    EndLine(ctx.log);
  }
  WriteText(ctx.log, " ");
  EndLine(ctx.log);
}

void ProcessRulesFiles(RunContext& ctx) {
  const int16_t count = ctx.table.count();
  if (ctx.settings.preview) {
    // A preview writes nothing, so there are no trips to the disk to share.
    for (int16_t k = 1; k <= count; ++k) {
      ProcessRulesFile(ctx, ctx.table.entries[static_cast<size_t>(k) - 1]);
    }
  } else {
    ReplacementGroup group(ctx);
    for (int16_t k = 1; k <= count; ++k) {
      group.Process(ctx.table.entries[static_cast<size_t>(k) - 1]);
    }
    group.Replace();
  }

  // Once, whatever the counters are; its lines come before the report.
  WriteRulesIndex(ctx);
  if (FoundNoRulesFiles(ctx)) ReportNoRulesFiles(ctx);
  PrintRunReport(ctx);
}

}  // namespace tagmend
