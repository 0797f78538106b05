/*
 * Imitates a file system in maps and sets, with DOS error codes for its failures. Paths are first
 * brought to one canonical form, which is the key in files_, folders_, specials_ and the tables of
 * injected failures; KindOf then decides what the path is. A read hands out a copy of the contents
 * and an origin that records which file it saw, and ReplaceFile compares that origin with the
 * present file before it writes. A counter gives new and replaced files fresh inode numbers, which
 * makes this comparison work. Time comes from the settable clock and nothing waits, so runs are
 * repeatable.
 */
#include "support/memory_platform.h"

#include <algorithm>
#include <climits>

namespace tagmend::testing {
namespace {

// A path ends at its first NUL, as it does for system calls that take C strings. Without one, find
// gives npos and the whole path stays.
std::string CutAtNul(const std::string& path) {
  return path.substr(0, path.find('\0'));
}

// Must be asked of the path as given, because Canonical drops trailing separators.
bool EndsInSeparator(const std::string& path) {
  return !path.empty() && (path.back() == '/' || path.back() == '\\');
}

// "a/b" gives "a", "/a" gives "/" and "a" gives "", the current folder. A root is its own parent,
// so a loop that climbs must stop at IsRoot.
std::string ParentOf(const std::string& canonical) {
  if (canonical.empty() || canonical == "/") return canonical;
  const size_t cut = canonical.find_last_of('/');
  if (cut == std::string::npos) return "";
  return cut == 0 ? "/" : canonical.substr(0, cut);
}

std::string NameOf(const std::string& canonical) {
  const size_t cut = canonical.find_last_of('/');
  return cut == std::string::npos ? canonical : canonical.substr(cut + 1);
}

// There are two roots: "" for the current folder of relative paths and "/" for absolute ones. They
// are not linked, so "a" and "/a" are different entries.
bool IsRoot(const std::string& canonical) {
  return canonical.empty() || canonical == "/";
}

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Years are counted from March, which puts the leap day last; January and February belong to the
  // year before. For 1970-01-01 the year is 1969, era 4, year of era 369, day of year 306 and day
  // of era 135080; 4 * 146097 + 135080 - 719468 is 0.
  y -= m <= 2 ? 1 : 0;
  // Division cuts toward zero, so a negative year is shifted by 399 first to land in the era
  // below.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Rounds down where / rounds toward zero: -1 by 86400 gives -1 and not 0, so a second before 1970
// falls on the day before.
int64_t FloorDiv(int64_t a, int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

// A file as a read found it: its path in the one form, and what it was.
class MemoryOrigin : public FileOrigin {
 public:
  MemoryOrigin(std::string path, const MemoryFile& file) : canonical(std::move(path)) {
    identity.inode = file.inode;
    size = file.contents.size();
    mtime = file.mtime;
  }
  std::string canonical;
};

// The inode catches a file replaced or added anew, even with equal contents and time. Size and
// time catch an append, which keeps the inode.
bool SameFile(const MemoryFile& file, const FileOrigin& origin) {
  return file.inode == origin.identity.inode && file.contents.size() == origin.size &&
         file.mtime.seconds == origin.mtime.seconds &&
         file.mtime.nanoseconds == origin.mtime.nanoseconds;
}

// Reads from its own copy of the contents, so a file changed or removed after the opening still
// reads as it was.
class MemoryInputFile : public InputFile {
 public:
  MemoryInputFile(std::string contents, size_t piece, std::shared_ptr<const FileOrigin> origin)
      : contents_(std::move(contents)), piece_(piece), origin_(std::move(origin)) {}
  IoResult Read(char* buffer, size_t capacity, size_t* got) override {
    // With a piece of 3, contents of 8 bytes come as 3, 3, 2 and then 0, however large the buffer
    // is. This exercises callers that must go on after a short read.
    if (piece_ > 0) capacity = std::min(capacity, piece_);
    *got = std::min(capacity, contents_.size() - offset_);
    std::copy_n(contents_.data() + offset_, *got, buffer);
    offset_ += *got;
    // The end of the file is success with *got at 0, not an error.
    return IoResult::Ok();
  }
  std::shared_ptr<const FileOrigin> origin() const override { return origin_; }

 private:
  std::string contents_;  // as the file was when it was opened
  size_t piece_;          // the most one read hands out, 0 for no limit
  size_t offset_ = 0;
  std::shared_ptr<const FileOrigin> origin_;
};

}  // namespace

// Keeps the path and looks the file up at each write, instead of holding a reference that a
// removal would leave dangling. It refers to the MemorySystem, which must outlive it.
class MemorySystem::Appender : public AppendFile {
 public:
  Appender(MemorySystem& platform, std::string canonical)
      : platform_(platform), canonical_(std::move(canonical)) {}
  IoResult Append(const std::string& bytes) override {
    // Like an open descriptor, the file is written even if it was removed meanwhile.
    MemoryFile& file = platform_.files_[canonical_];
    file.contents += bytes;
    file.mtime = platform_.ClockTime();
    // Records the writes one by one in order, so that a test can tell two appends from a single
    // longer one.
    platform_.appends.emplace_back(canonical_, bytes);
    return IoResult::Ok();
  }

 private:
  MemorySystem& platform_;
  std::string canonical_;
};

// Makes one key of all spellings of a path: both separators become "/", while empty parts, "." and
// a trailing separator vanish. ".." is resolved by text alone and is dropped at the top, so
// "/a//b/../c/" gives "/a/c" and "../x" gives "x". Letter case is kept.
std::string MemorySystem::Canonical(const std::string& path) {
  const std::string cut = CutAtNul(path);
  const bool absolute = !cut.empty() && (cut[0] == '/' || cut[0] == '\\');
  std::vector<std::string> parts;
  size_t start = 0;
  // The bound is inclusive so that the part after the last separator, possibly empty, passes
  // through the same code; start then lies beyond the end.
  while (start <= cut.size()) {
    size_t end = cut.find_first_of("/\\", start);
    if (end == std::string::npos) end = cut.size();
    const std::string part = cut.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out = absolute ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out;
}

// Takes the clock as if it were UTC. ToLocalTime does the same, so a file stamped here shows the
// clock's date and time again. 25 hundredths become 250000000 ns.
FileTime MemorySystem::ClockTime() const {
  const int64_t days = DaysFromCivil(clock.year, clock.month, clock.day);
  const int64_t seconds = days * 86400 + clock.hour * 3600 + clock.minute * 60 + clock.second;
  return FileTime{seconds, static_cast<int32_t>(clock.hundredths) * 10000000};
}

// The code stays in force for later listings too, until another is set for the same folder. The
// folder need not exist.
void MemorySystem::FailListing(const std::string& dir, int code) {
  listingFailures_[Canonical(dir)] = code;
}

void MemorySystem::FailRead(const std::string& path, int code) {
  readFailures_[Canonical(path)] = code;
}

void MemorySystem::FailReplace(const std::string& path, int code) {
  replaceFailures_[Canonical(path)] = code;
}

// Adds the missing parents as well: "a/b/c" enters "a/b/c", "a/b" and "a". Roots are never
// entered, since KindOf knows them without an entry.
void MemorySystem::AddFolder(const std::string& path) {
  std::string canonical = Canonical(path);
  while (!IsRoot(canonical)) {
    folders_.insert(canonical);
    canonical = ParentOf(canonical);
  }
}

// Takes the name over from a folder or special entry, so that it has one kind, and creates the
// folders above. Overwriting a file gives it a new inode, so an origin from an earlier read no
// longer matches. A root is ignored.
void MemorySystem::AddFile(const std::string& path, const std::string& contents, FileTime mtime,
                           bool readOnly) {
  const std::string canonical = Canonical(path);
  if (IsRoot(canonical)) return;
  AddFolder(ParentOf(canonical));
  folders_.erase(canonical);
  specials_.erase(canonical);
  files_[canonical] = MemoryFile{contents, mtime, readOnly, ++lastInode_};
}

void MemorySystem::AddSpecial(const std::string& path) {
  const std::string canonical = Canonical(path);
  if (IsRoot(canonical)) return;
  AddFolder(ParentOf(canonical));
  folders_.erase(canonical);
  files_.erase(canonical);
  specials_.insert(canonical);
}

void MemorySystem::Remove(const std::string& path) {
  const std::string canonical = Canonical(path);
  files_.erase(canonical);
  folders_.erase(canonical);
  specials_.erase(canonical);
}

// Leaves inode, size and time alone, so a file read earlier still counts as unchanged. A missing
// file is ignored.
void MemorySystem::SetReadOnly(const std::string& path, bool readOnly) {
  auto it = files_.find(Canonical(path));
  if (it != files_.end()) it->second.readOnly = readOnly;
}

bool MemorySystem::HasFile(const std::string& path) const {
  return files_.count(Canonical(path)) > 0;
}

bool MemorySystem::HasFolder(const std::string& path) const {
  return KindOf(Canonical(path)) == Kind::Folder;
}

// The pointer leads into files_ and must not be used once that entry is removed.
const MemoryFile* MemorySystem::File(const std::string& path) const {
  auto it = files_.find(Canonical(path));
  return it == files_.end() ? nullptr : &it->second;
}

// A missing file and an empty one both give "" here; HasFile tells them apart.
std::string MemorySystem::Contents(const std::string& path) const {
  const MemoryFile* file = File(path);
  return file ? file->contents : std::string();
}

// Expects a canonical path. Folders are looked at first, and the two roots are folders at all
// times.
MemorySystem::Kind MemorySystem::KindOf(const std::string& canonical) const {
  if (IsRoot(canonical) || folders_.count(canonical) > 0) return Kind::Folder;
  if (files_.count(canonical) > 0) return Kind::File;
  if (specials_.count(canonical) > 0) return Kind::Special;
  return Kind::None;
}

// Tells a missing name from a missing folder: if "a" exists and "b" does not, "a/x" is a file not
// found and "b/x" a path not found.
int MemorySystem::MissingCode(const std::string& canonical) const {
  return KindOf(ParentOf(canonical)) == Kind::Folder ? kDosFileNotFound : kDosPathNotFound;
}

// Callers use the result directly as a condition, so kDosOk has to be zero to mean that no failure
// is set.
int MemorySystem::Injected(const std::map<std::string, int>& failures,
                           const std::string& canonical) {
  auto it = failures.find(canonical);
  return it == failures.end() ? kDosOk : it->second;
}

// Decides whether a file may be written or created under the path, for both ReplaceFile and
// OpenAppend. It needs the path as given for its trailing separator and the canonical one for the
// lookups. The parent folder must exist already; it is not created.
int MemorySystem::WritableCode(const std::string& path, const std::string& canonical) const {
  if (path.empty()) return kDosFileNotFound;
  if (KindOf(ParentOf(canonical)) != Kind::Folder) return kDosPathNotFound;
  switch (KindOf(canonical)) {
    case Kind::Folder:
    case Kind::Special:
      return kDosAccessDenied;
    case Kind::File:
      if (EndsInSeparator(path)) return kDosPathNotFound;
      if (files_.at(canonical).readOnly) return kDosAccessDenied;
      return kDosOk;
    case Kind::None:
      // A new file under a name that ends in a separator is a folder's name.
      return EndsInSeparator(path) ? kDosAccessDenied : kDosOk;
  }
  return kDosOk;
}

std::string MemorySystem::GetEnv(const std::string& name) {
  auto it = env.find(name);
  return it == env.end() ? std::string() : it->second;
}

bool MemorySystem::WriteStdout(const std::string& bytes) {
  // A broken output leaves the screen as it was: no part of the bytes arrives.
  if (stdoutBroken) return false;
  screen += bytes;
  return true;
}

LocalTime MemorySystem::ToLocalTime(const FileTime& t) {
  // One second before 1970 is day -1, and the rest becomes 86399, which is 23:59:59.
  const int64_t days = FloorDiv(t.seconds, 86400);
  const int64_t rest = (t.seconds % 86400 + 86400) % 86400;  // no product to overflow
  // The civil date of a day count.
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  LocalTime out;
  // A year that does not fit, where localtime_r fails, lies before or after
  // every date, as on the system platform.
  if (y > INT_MAX || y < INT_MIN + 1900) return t.seconds < 0 ? kFarPast : kFarFuture;
  out.year = static_cast<int>(y);
  out.month = static_cast<int>(m);
  out.day = static_cast<int>(d);
  out.hour = static_cast<int>(rest / 3600);
  out.minute = static_cast<int>(rest / 60 % 60);
  out.second = static_cast<int>(rest % 60);
  return out;
}

IoResult MemorySystem::ListDirectory(const std::string& dir, std::vector<DirEntry>* entries) {
  // A folder that is not there is a path not found, whatever its parent.
  if (dir.empty()) return IoResult::Fail(kDosPathNotFound, "No such file or directory");
  const std::string canonical = Canonical(dir);
  // Asked before the folder is looked up, so an injected code also shows for a folder that does
  // not exist.
  if (const int code = Injected(listingFailures_, canonical)) {
    return IoResult::Fail(code, "injected listing failure");
  }
  switch (KindOf(canonical)) {
    case Kind::None:
      return IoResult::Fail(kDosPathNotFound, "No such file or directory");
    case Kind::File:
    case Kind::Special:
      return IoResult::Fail(kDosPathNotFound, "Not a directory");
    case Kind::Folder:
      break;
  }
  // The maps are flat, so the direct children are found by comparing parents; deeper entries do
  // not match. Entries are added to the caller's vector, which is not cleared here.
  for (const auto& [path, file] : files_) {
    if (path == canonical || ParentOf(path) != canonical) continue;
    DirEntry entry;
    entry.name = NameOf(path);
    entry.regular = true;
    entry.mtime = file.mtime;
    entries->push_back(std::move(entry));
  }
  for (const std::string& path : folders_) {
    if (ParentOf(path) != canonical) continue;
    DirEntry entry;
    entry.name = NameOf(path);
    entry.folder = true;
    entries->push_back(std::move(entry));
  }
  // A special entry has neither the regular nor the folder mark set here, which is how a caller
  // tells it from both.
  for (const std::string& path : specials_) {
    if (ParentOf(path) != canonical) continue;
    DirEntry entry;
    entry.name = NameOf(path);
    entries->push_back(std::move(entry));
  }
  // Names come in descending order, so a caller that needs them ascending has to sort, as
  // RemoveStaleTemporaries does.
  std::sort(entries->begin(), entries->end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name > b.name; });
  return IoResult::Ok();
}

IoResult MemorySystem::OpenRead(const std::string& path, std::unique_ptr<InputFile>* file,
                                ReadFor) {
  if (path.empty()) return IoResult::Fail(kDosFileNotFound, "No such file or directory");
  const std::string canonical = Canonical(path);
  switch (KindOf(canonical)) {
    case Kind::None:
      return IoResult::Fail(MissingCode(canonical), "No such file or directory");
    case Kind::Folder:
      return IoResult::Fail(kDosAccessDenied, "Is a directory");
    case Kind::Special:
      return IoResult::Fail(kDosAccessDenied, "not a regular file");
    case Kind::File:
      break;
  }
  // Canonical has dropped the separator and found the file, but "a.txt/" names a folder, so it is
  // refused here.
  if (EndsInSeparator(path)) return IoResult::Fail(kDosPathNotFound, "Not a directory");
  // Reached for existing files alone: a missing path keeps its own error even when a read failure
  // is set for it.
  if (const int code = Injected(readFailures_, canonical)) {
    return IoResult::Fail(code, "injected read failure");
  }
  const MemoryFile& found = files_.at(canonical);
  *file = std::make_unique<MemoryInputFile>(found.contents, readPiece,
                                            std::make_shared<MemoryOrigin>(canonical, found));
  return IoResult::Ok();
}

// With an origin from a read, replaces the file just when it is still the one that was read; a
// null origin skips that check. The tests come before the first change, so a refused or failed
// call leaves contents, time and inode as they were.
ReplaceResult MemorySystem::ReplaceFile(const std::string& path, const std::string& contents,
                                        const FileTime* modifiedTime,
                                        std::shared_ptr<const FileOrigin>* origin) {
  const FileOrigin* read = origin != nullptr ? origin->get() : nullptr;
  // An origin made by another kind of platform gives null here; the path then names the file, but
  // the comparison with the origin still takes place.
  const auto* own = dynamic_cast<const MemoryOrigin*>(read);
  const std::string canonical = own != nullptr ? own->canonical : Canonical(path);
  if (read != nullptr) {
    const MemoryFile* now = KindOf(canonical) == Kind::File ? &files_.at(canonical) : nullptr;
    // A file removed or turned into something else since its read is refused like a changed one,
    // before any write permission is looked at.
    if (now == nullptr || !SameFile(*now, *read)) return IoResult::Refused(kChangedDuringRunRemark);
  }
  if (const int code = WritableCode(path, canonical)) {
    return IoResult::Fail(code, code == kDosAccessDenied ? "Permission denied" : "Not found");
  }
  if (const int code = Injected(replaceFailures_, canonical)) {
    return IoResult::Fail(code, "injected write failure");
  }
  // Creates the entry when there is none. The read-only mark needs no care, because WritableCode
  // has turned such files away.
  MemoryFile& file = files_[canonical];
  file.contents = contents;
  file.mtime = modifiedTime != nullptr ? *modifiedTime : ClockTime();
  // A replacement is a new file under the old name, so origins from earlier reads stop matching.
  file.inode = ++lastInode_;
  replaced.push_back(canonical);
  // Hands back an origin for the file just written. Without it, a second replacement by the same
  // caller would be refused because of the new inode.
  if (origin != nullptr) *origin = std::make_shared<MemoryOrigin>(canonical, file);
  return IoResult::Ok();
}

IoResult MemorySystem::OpenAppend(const std::string& path, std::unique_ptr<AppendFile>* file) {
  const std::string canonical = Canonical(path);
  if (const int code = WritableCode(path, canonical)) {
    return IoResult::Fail(code, code == kDosAccessDenied ? "Permission denied" : "Not found");
  }
  // A new file exists, empty, from the opening on and not from the first Append. An existing one
  // keeps its contents and time until then. Failures set with FailReplace are not consulted here.
  if (files_.count(canonical) == 0)
    files_[canonical] = MemoryFile{"", ClockTime(), false, ++lastInode_};
  *file = std::make_unique<Appender>(*this, canonical);
  return IoResult::Ok();
}

// Inode and time move along with the contents, so SameFile still recognises the file under its new
// name. A missing source does nothing, and a file already at the target is overwritten.
void MemorySystem::Rename(const std::string& from, const std::string& to) {
  const std::string source = Canonical(from);
  const auto file = files_.find(source);
  if (file == files_.end()) return;
  // Copied before the erase, which ends the iterator. Erasing before storing also keeps the file
  // when both names are the same.
  MemoryFile moved = file->second;
  files_.erase(file);
  files_[Canonical(to)] = moved;
}

// Sorts leftover temporaries by the form of their names, deletes those whose state allows it and
// notes both the deleted and the kept. Files listed in heldTemporaries are passed over without a
// note.
IoResult MemorySystem::RemoveStaleTemporaries(const std::string& dir,
                                              std::vector<TemporaryNote>* notes) {
  std::vector<DirEntry> entries;
  const IoResult listed = ListDirectory(dir, &entries);
  if (!listed.ok()) return listed;
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  const auto digits = [](const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
  };
  std::set<std::string> held;
  for (const std::string& path : heldTemporaries) held.insert(Canonical(path));
  for (const DirEntry& entry : entries) {
    const std::string& name = entry.name;
    const std::string canonical = Canonical(dir + "/" + name);
    if (!entry.regular || name.rfind(".tagmend-", 0) != 0 || held.count(canonical) > 0) continue;
    TemporaryNote note;
    note.name = name;
    // The first form is ".tagmend-i", digits, a dash and 16 more characters. The prefix is 10
    // long, so in ".tagmend-i42-" plus 16 the dash is at 12 and the size must be 12 + 17 = 29.
    const size_t dash = name.find('-', 10);
    if (name.rfind(".tagmend-i", 0) == 0 && dash != std::string::npos &&
        digits(name.substr(10, dash - 10)) && name.size() == dash + 17) {
      // The digits name an inode. If the file under the name has that inode it is deleted; if not,
      // a different file stands there and it is kept.
      const bool own = std::to_string(files_.at(canonical).inode) == name.substr(10, dash - 10);
      note.kind = own ? TemporaryNote::Kind::Removed : TemporaryNote::Kind::LeftSwappedOut;
    } else if (name.rfind(".tagmend-n-", 0) == 0 && name.size() == 21) {
      // The second form is 11 characters of prefix and 10 more, with no inode to compare. It is
      // deleted when empty; any contents are kept.
      const bool empty = files_.at(canonical).contents.empty();
      note.kind = empty ? TemporaryNote::Kind::Removed : TemporaryNote::Kind::LeftUnproved;
    } else if (name.size() > 16 && name[name.size() - 7] == '-' &&
               digits(name.substr(9, name.size() - 16))) {
      // The third form has digits, a dash and 6 characters after the prefix, as in
      // ".tagmend-123-abcdef" with its dash at 12. Nothing in it proves where the file came from,
      // so it stays.
      note.kind = TemporaryNote::Kind::LeftUnproved;
    } else {
      // A name that merely shares the prefix is neither touched nor noted.
      continue;
    }
    // Safe for the loop, which runs over the copied listing and not over files_.
    if (note.kind == TemporaryNote::Kind::Removed) files_.erase(canonical);
    notes->push_back(note);
  }
  return IoResult::Ok();
}

// Holds the folder's lock for as long as it lives; destroying it frees the folder. It must be
// destroyed before the MemorySystem it refers to.
class MemorySystem::HeldLock : public RunLock {
 public:
  HeldLock(MemorySystem& platform, std::string canonical)
      : platform_(platform), canonical_(std::move(canonical)) {}
  ~HeldLock() override { platform_.lockedFolders_.erase(canonical_); }

 private:
  MemorySystem& platform_;
  std::string canonical_;
};

IoResult MemorySystem::LockRunFolder(const std::string& dir, int waitSeconds,
                                     const std::function<void()>& waiting,
                                     std::unique_ptr<RunLock>* lock) {
  // Noted before any check, so failed attempts are counted too. The number is recorded but no time
  // passes.
  lockWaits.push_back(waitSeconds);
  const std::string canonical = Canonical(dir);
  if (KindOf(canonical) != Kind::Folder) {
    return IoResult::Fail(kDosPathNotFound, "no such folder");
  }
  // A held lock is looked at twice. In between, the caller's waiting callback runs and then
  // whileLockWaited, where a test can release the lock; if it is still held, the call fails at
  // once.
  if (lockedFolders_.count(canonical) > 0) {
    if (waiting) waiting();
    if (whileLockWaited) whileLockWaited();
    if (lockedFolders_.count(canonical) > 0) {
      return IoResult::Fail(kDosLockViolation, "another run holds the lock");
    }
  }
  lockedFolders_.insert(canonical);
  *lock = std::make_unique<HeldLock>(*this, canonical);
  return IoResult::Ok();
}

// Changes separators and puts the current folder in front of a relative path, but does not resolve
// "." or "..". With "/w" as current folder, "a\b" gives "/w/a/b".
std::string MemorySystem::FullPath(const std::string& path) {
  std::string full = path;
  std::replace(full.begin(), full.end(), '\\', '/');
  if (!full.empty() && full[0] == '/') return full;
  return currentFolder + "/" + full;
}

}  // namespace tagmend::testing
