// What the fuzz targets share: the input format that describes a whole
// system, its installation on the in-memory platform, and the checks every
// run must pass. A failed check prints what it found and aborts, which
// libFuzzer reports as a crash and the corpus replay as a failed test.
//
// Input format of the run and settle targets (see README.md): blocks
// separated by the four bytes "\n%%\n".
//   block 0  the command tail, as one argument (any bytes)
//   block 1  surroundings, one letter each (unknown bytes are ignored):
//              u UTF-8 locale, t stdout is a terminal, e stderr is a terminal,
//              b stdout is a closed pipe, n NO_COLOR set, d TERM=dumb,
//              m TERM=xterm-mono, c the clock in 2044, k reads of 1-7 bytes
//              (each k one byte more), a digit shifts the table of file times
//   block 2+ one entry each: a first line naming it, then its contents.
//              The name may start with flags: '+' a folder, '|' a special
//              entry (FIFO, socket), '!' read-only, '<' reading fails (5),
//              '>' replacing fails (39), '#' listing fails (4).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/memory_platform.h"

namespace tagmend::fuzz {

using testing::MemoryFile;
using testing::MemoryPlatform;

inline constexpr const char* kBlockMarker = "\n%%\n";

// The blocks of an input, split at every marker.
std::vector<std::string> SplitBlocks(const std::string& data);

struct SystemInput {
  std::string argument;  // the whole command tail
  std::string surroundings;
  struct Entry {
    std::string name;  // the path, flags removed
    std::string contents;
    bool folder = false;
    bool special = false;
    bool readOnly = false;
    bool failRead = false;
    bool failReplace = false;
    bool failListing = false;
  };
  std::vector<Entry> entries;
};

SystemInput ParseSystemInput(const std::string& data);

// Puts the surroundings and the entries on the platform (arguments are left
// to the caller). At most `maxEntries` entries are used.
void InstallSystem(const SystemInput& input, MemoryPlatform* platform, size_t maxEntries = 24);

// Whether the console may emit colour sequences on this platform.
bool ColoursAllowed(const MemoryPlatform& platform);

[[noreturn]] void Fail(const std::string& what, const std::string& detail = std::string());

// The bytes as C-style escapes, for failure messages.
std::string Escaped(const std::string& bytes, size_t limit = 400);

// Everything on the screen is printable: in byte output 20h-7Eh, in UTF-8
// output the CP437 characters without any control character; beyond that
// only the line end "\n" and, where colours are allowed, the colour
// sequences and the final reset.
void CheckScreen(const std::string& screen, bool utf8, bool colours);

// Every append to the log is one whole line: it ends in CR LF, holds no
// other CR or LF, and starts with the run header or an entry marker, the
// time of day and two blanks.
void CheckLogAppends(const MemoryPlatform& platform);

// The exact layout of RULELIST.FE: a 64-byte header (0, 1, count, stamp,
// 56 zero bytes) and `count` 64-byte records, each an area tag padded with
// NULs and an upper-case 8.3 name followed only by NULs. Records come in
// the order of their names.
void CheckIndexLayout(const std::string& index);

// The lines of a text as the program reads them (CR LF, CR or LF end a
// line, Ctrl-Z ends the text, a byte order mark is no part of line one),
// split here independently of the program's own reader.
struct ReferenceText {
  bool byteOrderMark = false;
  std::vector<std::string> lines;
  std::string tail;  // from the first Ctrl-Z on
};
ReferenceText ReferenceSplit(const std::string& contents);

// A rewritten rules file keeps its byte order mark, its tail and every line
// of its body (the lines behind the header region and other than its area
// line), TABs as eight blanks; a created header adds five lines in front.
void CheckRewrittenRulesFile(const std::string& path, const std::string& before,
                             const std::string& after);

// Upper-case of a-z only, as DOS folds names.
std::string AsciiUpperName(const std::string& name);
// The index is FEPath followed by RULELIST.FE, and FEPath need not end in a
// separator: its file name ends in RULELIST.FE, in any letter case.
bool IsIndexName(const std::string& name);
// The last part of a path in the memory platform's one form.
std::string NameOfPath(const std::string& canonical);

// The stored names (upper case, as the log shows them) of the rules files
// that the log reports as rewritten, one per rewrite ("Modified " and a
// created header each count). Empty when the log has no run of its own.
std::multiset<std::string> ReportedRewrites(const std::string& logAppended);

// The log as appended by this run.
std::string AppendedLog(const MemoryPlatform& platform);

}  // namespace tagmend::fuzz
