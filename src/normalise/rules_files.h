// The FILE-mode work loop over the rules files, and its report.
#pragma once

#include <string>

#include "run/context.h"

namespace tagmend {

// Every entry of the rules file table in order, then the report.
void ProcessRulesFiles(RunContext& ctx);

// One entry: status line, load, normalisers, area tag, write-back, words.
void ProcessRulesFile(RunContext& ctx, RulesFileEntry& entry);

// "Check : " and the 12 stored name characters on both channels, up to the
// status column; the line stays open.
void OpenFileStatusLine(RunContext& ctx, const std::string& name);
void EndFileStatusLine(RunContext& ctx);

enum class LoadStatus { Loaded, ReadFailed, TooManyLines };

// Reads the file into ctx.text: lines split at CR (CR LF), text ended by
// Ctrl-Z, every TAB as eight blanks. On ReadFailed *errorCode holds the DOS
// code. A file of more lines than the text holds is not loaded.
LoadStatus LoadRulesFile(RunContext& ctx, const std::string& path, int* errorCode);

// Rewrites the file from ctx.text and gives it back its time, then
// "Modified ". False, after the error remark, when it could not be written;
// the file is then as it was.
bool WriteBackRulesFile(RunContext& ctx, const std::string& path);

// The outcome of a loaded and normalised file: write-back when changed,
// "Ok" when it has an area line and nothing changed, the header creation
// or "Name not found" when it has no area line.
void ConcludeRulesFile(RunContext& ctx, RulesFileEntry& entry);

// The four counters on both channels.
void PrintRunReport(RunContext& ctx);

}  // namespace tagmend
