// The directory scan of the rules files into the rules file table.
//
// The folder is listed once: its matching rules files, sorted by their
// stored 8.3 name, become the table's entries. Matching files without an 8.3
// name and the files beyond the table's capacity are kept aside and reported
// after the scan.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "run/context.h"

namespace tagmend {

// What a listing of the rules folder found.
struct RulesListing {
  IoResult listing;                      // the folder listing, when it failed
  std::vector<RulesFileEntry> entries;   // the table's entries, in table order
  std::vector<std::string> nonDosNames;  // matching files without an 8.3 name, in name order
  std::vector<std::string>
      nonRegular;      // matching entries that are no file nor folder, in name order
  size_t ignored = 0;  // matching files beyond the table's capacity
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

// Does: lists the files that match `mask` (a folder prefix and a name
// pattern) as table entries, with their local DOS date and time, at most
// the table's capacity of them.
// On failure: a folder that cannot be listed gives its failure in
// `listing` and no entries.
RulesListing ListRulesFiles(Platform& platform, const std::string& mask);
// The error lines for the files the listing left out.
void ReportLeftOutFiles(RunContext& ctx, const RulesListing& found);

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
