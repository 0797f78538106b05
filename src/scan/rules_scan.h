// The directory scan of the rules files into the rules file table.
//
// The search works like the DOS find-first / find-next pair over a listing
// taken once: the matching rules files of the folder, sorted by their stored
// 8.3 name, handed out one at a time. Matching files without an 8.3 name and
// the files beyond the table's capacity are kept aside and reported once the
// search is over.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "run/context.h"

namespace tagmend {

// The search status after a call that found no further file.
inline constexpr int16_t kNoMoreFiles = 18;

// One file the search hands out: its stored 12-character name and its entry.
struct FoundFile {
  std::string storedName;
  DirEntry entry;
};

struct RulesSearch {
  std::vector<FoundFile> results;        // the listed files, in table order
  size_t next = 0;                       // index of the result the next call hands out
  FoundFile current;                     // the result of the last call that found a file
  int16_t status = kNoMoreFiles;         // 0: the last call found a file; else the DOS code
  std::vector<std::string> nonDosNames;  // matching files without an 8.3 name, in name order
  std::vector<std::string>
      nonRegular;      // matching entries that are no file nor folder, in name order
  IoResult listing;    // the folder listing, when it failed
  size_t ignored = 0;  // files found while the table was full
};

// Lists the rules files of RunSettings.rulesPath into the table, then reports
// the files it had to leave out.
void ScanRulesDirectory(RunContext& ctx);

// The rules folder was listed and holds no rules file: more likely a wrong
// rules path than a system without rules.
bool FoundNoRulesFiles(const RunContext& ctx);
// "Error : no rules files -> " and the mask searched; the run has then failed
// to do what it was asked.
void ReportNoRulesFiles(RunContext& ctx);

// Starts a search for `mask` (a folder prefix and a name pattern); records
// the first file found.
void FindFirstRulesFile(RunContext& ctx, RulesSearch& search, const std::string& mask);
// Continues the search; records the file found.
void FindNextRulesFile(RunContext& ctx, RulesSearch& search);
// Appends the current search result to the table, or counts it as ignored
// when the table is full.
void RecordFoundFile(RunContext& ctx, RulesSearch& search);
// The error lines for the files the search left out.
void ReportLeftOutFiles(RunContext& ctx, const RulesSearch& search);

// A name in DOS 8.3 form: 1-8 characters, a dot, 1-3 characters, each a
// letter, a digit or one of ! # $ % & ' ( ) - @ ^ _ ` { } ~.
bool IsDosName(const std::string& name);
// The 12-character table form of an 8.3 name: upper case (a-z), then a NUL
// and blanks up to 12 characters when it is shorter.
std::string StoredName(const std::string& dosName);
// Case-insensitive match of a file name against a pattern in which `*`
// stands for any run of characters (the only wildcard).
bool MatchesNamePattern(const std::string& name, const std::string& pattern);
// The rules folder as the messages name it: the rules path up to and
// including its last separator, "." when it has none.
std::string RulesFolderAsConfigured(const std::string& rulesPath);
// A file name as the messages show it: bytes outside printable ASCII as '?'.
std::string PrintableName(const std::string& name);

}  // namespace tagmend
