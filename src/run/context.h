// The state of one run. Every operation of the program receives the run
// context by reference; nothing of it lives in globals.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "run/channels.h"

namespace tagmend {

inline constexpr const char* kProgramVersion = "0.40";

struct RunSettings {
  std::string rulesPath;         // put verbatim in front of a rules file name
  std::string fePath;            // put verbatim in front of the index's name
  bool force = false;            // "-F": always write the index
  int16_t holdDays = 0;          // "-P:" days for the index stamp
  bool preview = false;          // "-D": show what the run would change, write nothing
  bool areaListSupport = false;  // the area list was found
  bool indexSupport = false;     // the index was found, or is to be made
  std::string areaListPath;      // where the area list was found, whatever its letter case
};

// The two optional files: the area list, which gives a rules file without
// an area line its header, and FastEcho's index of the rules files.
inline constexpr const char* kAreaListName = "FIDOGER.BBS";
inline constexpr const char* kIndexName = "RULELIST.FE";

// Where the run looks for each: its name, in upper case, after the rules
// path and the FastEcho path as configured. A lookup in the folder
// (ResolveFixedName) gives the file's own spelling.
inline std::string AreaListPath(const RunSettings& settings) {
  return settings.rulesPath + kAreaListName;
}
inline std::string IndexPath(const RunSettings& settings) {
  return settings.fePath + kIndexName;
}

struct RunCounters {
  int16_t ok = 0;
  int16_t changed = 0;
  int16_t autoCreated = 0;
  int16_t skipped = 0;
};

// A DOS timestamp: date word in the high 16 bits, time word in the low 16.
using DosStamp = uint32_t;

inline DosStamp MakeDosStamp(uint16_t date, uint16_t time) {
  return (static_cast<uint32_t>(date) << 16) | time;
}

struct RulesFileEntry {
  std::string name;      // 12 characters: 8.3 upper-case name, NUL, blanks
  std::string realName;  // the name the file has in its folder
  std::string areaTag;
  uint16_t date = 0;      // DOS date word of the last write
  uint16_t time = 0;      // DOS time word of the last write
  FileTime exactTime;     // the last write as the system keeps it
  FileIdentity identity;  // which file the name leads to, where known
};

// The name of a stored 12-character table name as the folder has it: the
// characters before its NUL, or all 12 when it has none.
inline std::string BareName(const std::string& stored) {
  return stored.substr(0, stored.find('\0'));
}

// The path a listed rules file is opened under: the folder part of the rules
// path (up to its last separator, or a drive "C:" on Windows; a rules path
// such as "rules" without one is a name prefix in the current folder) and
// the name the file has there.
inline std::string RulesFolderPrefix(const std::string& rulesPath) {
  return rulesPath.substr(0, FolderPartLength(rulesPath));
}

inline std::string RulesFilePath(const RunSettings& settings, const std::string& storedName,
                                 const std::string& realName) {
  return RulesFolderPrefix(settings.rulesPath) +
         (realName.empty() ? BareName(storedName) : realName);
}

inline std::string RulesFilePath(const RunSettings& settings, const RulesFileEntry& entry) {
  return RulesFilePath(settings, entry.name, entry.realName);
}

struct RulesFileTable {
  static constexpr int kCapacity = 3000;
  std::vector<RulesFileEntry> entries;  // entry k of the table is entries[k - 1]
  DosStamp newestStamp = 0;
  // The rules folder could not be listed: the table says nothing about it,
  // so no index may be made from it.
  bool folderUnlisted = false;
  int16_t count() const { return static_cast<int16_t>(entries.size()); }
};

// What the exit status reports.
struct RunOutcome {
  bool failed = false;       // something could not be done
  bool refused = false;      // the parameter was refused
  bool wouldChange = false;  // a preview found a file that the run would write
};

struct RunContext {
  explicit RunContext(Platform& p) : platform(p), console(p), log(p) {}

  Platform& platform;
  RunSettings settings;
  RunCounters counters;
  RulesFileTable table;
  ColorScheme colors;
  ConsoleChannel console;
  RunLog log;
  RunOutcome outcome;
  IoResult pendingLogLookup;  // the log's folder could not be listed; told once the console is open
  // One run at a time: the lock of the rules folder, held from the reading
  // of TAGMEND.CFG to the end of the run.
  std::unique_ptr<RunLock> runLock;
};

// Marks the run as one in which something could not be done.
inline void NoteFailure(RunContext& ctx) {
  ctx.outcome.failed = true;
}

}  // namespace tagmend
