// The FILE-mode work loop over the rules files, and its report.
#pragma once

#include <string>
#include <vector>

#include "run/context.h"

namespace tagmend {

// Every entry of the rules file table in order, the index, the error of a
// rules folder that holds no rules file, then the report.
void ProcessRulesFiles(RunContext& ctx);

// One entry: status line, load, normalisers, area tag, write-back, words.
void ProcessRulesFile(RunContext& ctx, RulesFileEntry& entry);

// The first part of ProcessRulesFile: status line, load, normalisers, area
// tag. False when the file could not be loaded; its line is then done.
bool ReadAndNormaliseRulesFile(RunContext& ctx, RulesFileEntry& entry);

// "Check : " and the 12 stored name characters on both channels, up to the
// status column; the line stays open.
void OpenFileStatusLine(RunContext& ctx, const std::string& name);
// Ends the line; in a preview, then shows the rewrite it did not do.
void EndFileStatusLine(RunContext& ctx);

enum class LoadStatus { Loaded, ReadFailed, TooManyLines };

// Reads the file into ctx.text line by line (and notes in ctx.text.origin
// which file it was): lines end at CR LF, CR or LF,
// the text at a Ctrl-Z (what follows is kept as the tail), every TAB as
// eight blanks, a byte order mark noted but no part of the first line. On
// ReadFailed *failure holds what failed (code 8 for a failed allocation;
// a file in use with its remark). A file of more lines than the text holds
// is not loaded: reading stops at the first line too many, and ctx.text
// holds the lines before it. Outside a preview the file is read for its
// rewrite: ctx.text.origin holds it as read until it is replaced or let go.
LoadStatus LoadRulesFile(RunContext& ctx, const std::string& path, IoResult* failure);

// The text a rewrite gives the file in ctx.text: its byte order mark, the
// `header` lines, its lines, each with CR LF, and its tail.
std::string RewrittenText(const RulesText& text, const std::vector<std::string>& header);

// Replaces the rules file at `path` with the text a rewrite gives ctx.text
// (the `header` lines in front), keeping its time. In a preview nothing is
// written: the rewrite counts as done, and the change is shown under the
// file's status line when EndFileStatusLine ends it.
IoResult ReplaceRulesFile(RunContext& ctx, const std::string& path,
                          const std::vector<std::string>& header);

// Rewrites the file from ctx.text and gives it back its time, then
// "Modified ". False, after the error remark, when it could not be written;
// the file is then as it was.
bool WriteBackRulesFile(RunContext& ctx, const std::string& path);

// The part of WriteBackRulesFile after the replacement (`written`): the
// error remark, or the count, what became of the kept time and "Modified ".
bool FinishWriteBack(RunContext& ctx, const std::string& path, const IoResult& written);

// The outcome of a loaded and normalised file: write-back when changed,
// "Ok" when it has an area line and nothing changed, the header creation
// or "Name not found" when it has no area line.
void ConcludeRulesFile(RunContext& ctx, RulesFileEntry& entry);

// The four counters on both channels.
void PrintRunReport(RunContext& ctx);

}  // namespace tagmend
