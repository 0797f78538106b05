/*
 * Turns one folder listing into the rules file table and the error lines for what the table could
 * not take. ScanRulesDirectory drives the work: ListRulesFiles filters, orders and caps the
 * listing and hands it back by value, then the scan moves the entries into ctx.table, raises its
 * newest stamp and reports. A failed listing leaves the entries empty and sets
 * table.folderUnlisted. FoundNoRulesFiles reads that flag to tell such a failure from an empty
 * folder, so its answer means something only after the scan.
 */
#include "scan/rules_scan.h"

#include <algorithm>
#include <cstring>

#include "base/dos_time.h"
#include "base/text.h"
#include "run/messages.h"

namespace tagmend {
namespace {

constexpr size_t kStoredNameLength = 12;
constexpr size_t kMaxBaseLength = 8;
constexpr size_t kMaxExtensionLength = 3;

// The characters besides letters and digits that a DOS name may hold.
constexpr const char* kDosNamePunctuation = "!#$%&'()-@^_`{}~";

bool IsDosNameChar(char c) {
  const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  const bool digit = c >= '0' && c <= '9';
  // strchr also finds the terminating NUL of the list, so a NUL byte has to be ruled out before
  // the search.
  return letter || digit || (c != '\0' && std::strchr(kDosNamePunctuation, c) != nullptr);
}

bool IsDosNamePart(const std::string& part, size_t maxLength) {
  return !part.empty() && part.size() <= maxLength &&
         std::all_of(part.begin(), part.end(), IsDosNameChar);
}

// One matching file with an 8.3 name: its stored 12-character name and its
// entry.
struct FoundFile {
  std::string storedName;
  DirEntry entry;
};

// Table order: by stored name byte for byte, equal stored names by real name.
bool ComesBefore(const FoundFile& a, const FoundFile& b) {
  // The dot and the padding take part in the comparison: "A-B.RUL" comes before "A.RUL" because
  // '-' (0x2D) is below '.' (0x2E). Names that differ only in letter case share a stored name, and
  // the real name then settles their order.
  if (a.storedName != b.storedName) return a.storedName < b.storedName;
  return a.entry.name < b.entry.name;
}

// Name order: by the name as it is shown, byte for byte (where a name is
// its bytes, that is the name itself), then by the name.
bool ShownBefore(const std::string& a, const std::string& b) {
  const std::string shownA = ShownPathText(a);
  const std::string shownB = ShownPathText(b);
  return shownA != shownB ? shownA < shownB : a < b;
}

}  // namespace

bool IsDosName(const std::string& name) {
  // Splits at the first dot. A second dot lands in the extension and is refused there, as '.' is
  // no name character: "A.B.C" fails although "B.C" is three long. ".RUL" fails on its empty base.
  const size_t dot = name.find('.');
  if (dot == std::string::npos) return false;
  return IsDosNamePart(name.substr(0, dot), kMaxBaseLength) &&
         IsDosNamePart(name.substr(dot + 1), kMaxExtensionLength);
}

std::string StoredName(const std::string& dosName) {
  std::string stored = dosName.substr(0, kStoredNameLength);
  for (char& c : stored) c = AsciiUpper(c);
  // "a.rul" becomes "A.RUL", one NUL and six blanks. An 11-character name gets the NUL alone, a
  // 12-character name neither.
  if (stored.size() < kStoredNameLength) {
    stored += '\0';
    stored.resize(kStoredNameLength, ' ');
  }
  return stored;
}

bool MatchesNamePattern(const std::string& name, const std::string& pattern) {
  // Greedy match with one point to return to: the last '*' seen and the
  // name position it has swallowed up to.
  size_t n = 0;
  size_t p = 0;
  size_t starAt = std::string::npos;
  size_t resumeAt = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starAt = p++;
      resumeAt = n;
    } else if (p < pattern.size() && AsciiUpper(pattern[p]) == AsciiUpper(name[n])) {
      ++p;
      ++n;
    } else if (starAt != std::string::npos) {
      // Lets the last '*' swallow one more character and tries the rest of the pattern again. With
      // "AB.RUL.RUL" against "*.RUL", the first ".RUL" uses up the pattern at position 6 with name
      // left over, so matching resumes at 3 and succeeds with the second ".RUL".
      p = starAt + 1;
      n = ++resumeAt;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::string PrintableName(const std::string& name) {
  std::string shown = ShownPathText(name);
  for (char& c : shown) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b > 0x7E) c = '?';
  }
  return shown;
}

RulesListing ListRulesFiles(Platform& platform, const std::string& mask) {
  RulesListing found;
  std::string dir;
  std::string pattern;
  SplitPath(mask, &dir, &pattern);

  std::vector<DirEntry> listing;
  found.listing = platform.ListDirectory(dir, &listing);
  if (!found.listing.ok()) return found;
  std::vector<FoundFile> files;
  for (DirEntry& entry : listing) {
    // Folders and names outside the pattern are dropped without a report. The special check comes
    // before the name check, so an entry that fails both is reported once, as not regular.
    if (entry.folder || !MatchesNamePattern(entry.name, pattern)) continue;
    if (entry.special()) {
      found.nonRegular.push_back(entry.name);
    } else if (IsDosName(entry.name)) {
      std::string stored = StoredName(entry.name);
      files.push_back(FoundFile{std::move(stored), std::move(entry)});
    } else {
      found.nonDosNames.push_back(entry.name);
    }
  }
  // Must precede the capacity cut below, which drops whatever stands last. A platform that lists
  // in search order keeps its own order.
  if (!platform.ListingInSearchOrder()) std::sort(files.begin(), files.end(), ComesBefore);
  std::sort(found.nonDosNames.begin(), found.nonDosNames.end(), ShownBefore);
  std::sort(found.nonRegular.begin(), found.nonRegular.end(), ShownBefore);

  const size_t capacity = static_cast<size_t>(RulesFileTable::kCapacity);
  for (FoundFile& file : files) {
    if (found.entries.size() >= capacity) {
      ++found.ignored;
      continue;
    }
    RulesFileEntry entry;
    entry.name = std::move(file.storedName);
    entry.realName = std::move(file.entry.name);
    entry.exactTime = file.entry.mtime;
    entry.identity = file.entry.identity;
    DosWordsOf(platform.ToLocalTime(entry.exactTime), &entry.date, &entry.time);
    found.entries.push_back(std::move(entry));
  }
  return found;
}

void ReportLeftOutFiles(RunContext& ctx, const RulesListing& found) {
  for (const std::string& name : found.nonDosNames) {
    ReportError(ctx, "no 8.3 name -> " + PrintableName(name));
    NoteFailure(ctx);
  }
  for (const std::string& name : found.nonRegular) {
    ReportError(ctx, "not a regular file -> " + PrintableName(name));
    NoteFailure(ctx);
  }
  if (found.ignored > 0) {
    ReportError(ctx, "more than " + std::to_string(RulesFileTable::kCapacity) +
                         " rules files, ignored: " + std::to_string(found.ignored));
    NoteFailure(ctx);
  }
}

std::string RulesFolderAsConfigured(const std::string& rulesPath) {
  const std::string prefix = RulesFolderPrefix(rulesPath);
  return prefix.empty() ? "." : prefix;
}

bool FoundNoRulesFiles(const RunContext& ctx) {
  return !ctx.table.folderUnlisted && ctx.table.entries.empty();
}

void ReportNoRulesFiles(RunContext& ctx) {
  ReportError(ctx, "no rules files -> " + ShownPathText(ctx.settings.rulesPath) + "*.RUL");
  NoteFailure(ctx);
}

void ScanRulesDirectory(RunContext& ctx) {
  // The path is a plain prefix: without a closing separator its last part becomes the start of the
  // file name pattern, as in "rules*.RUL".
  RulesListing found = ListRulesFiles(ctx.platform, ctx.settings.rulesPath + "*.RUL");
  RulesFileTable& table = ctx.table;
  table.entries = std::move(found.entries);
  for (const RulesFileEntry& entry : table.entries) {
    const DosStamp stamp = MakeDosStamp(entry.date, entry.time);
    if (stamp > table.newestStamp) table.newestStamp = stamp;
  }
  if (!found.listing.ok()) {
    // A mistyped or unreadable rules folder is not an empty one.
    table.folderUnlisted = true;
    ReportFileIoError(ctx, found.listing,
                      ShownPathText(RulesFolderAsConfigured(ctx.settings.rulesPath)));
    return;
  }
  ReportLeftOutFiles(ctx, found);
}

}  // namespace tagmend
