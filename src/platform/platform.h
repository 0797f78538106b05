// The one seam between TAGMEND and the operating system. Everything that
// touches a file, the clock, the terminal or the process environment goes
// through a Platform; the POSIX and Windows implementations live in their own
// files, and tests wrap the real one to fix the clock, capture the screen or
// inject a single failure.
//
// Paths handed to a Platform are the program's path texts (see
// kUnicodePaths below), DOS style; the implementation converts separators at
// the system call.
// No exception crosses this seam: every call that can fail returns an IoResult
// holding the DOS error code. A path that holds a NUL byte names no file:
// every call on it fails with code 3 (the system would end the path at the
// NUL and so reach the file named by the part before it); WithPlatformRules
// below holds that rule for every platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/times.h"

namespace tagmend {

// DOS error codes used in messages.
enum DosError : int {
  kDosOk = 0,
  kDosFileNotFound = 2,
  kDosPathNotFound = 3,
  kDosTooManyOpenFiles = 4,
  kDosAccessDenied = 5,
  kDosNotEnoughMemory = 8,
  kDosOther = 31,
  kDosSharingViolation = 32,  // the file is in use by another program
  kDosLockViolation = 33,     // a lock another process holds
  kDosDiskFull = 39,
};

// What a call of the platform gave: a DOS code, and what the code alone
// does not tell.
struct IoResult {
  int code = kDosOk;   // DOS error code, 0 on success
  std::string reason;  // the system's own wording, for messages that quote it
  // What the code alone does not tell, for the log only: one of the remarks
  // below, written after the code of the file's error. Empty for most errors.
  std::string remark;
  bool ok() const { return code == kDosOk; }
  static IoResult Ok() { return {}; }
  static IoResult Fail(int dosCode, std::string why) { return {dosCode, std::move(why), {}}; }
  // A replacement that was not done although nothing failed: code 5 with a remark.
  static IoResult Refused(std::string remark) { return {kDosAccessDenied, remark, remark}; }
  // A file that another program holds open for writing: code 32 with a remark.
  static IoResult InUse();
  // An allocation that failed: code 8.
  static IoResult OutOfMemory() { return Fail(kDosNotEnoughMemory, "not enough memory"); }
};

// What a replacement did: the result of its calls (a failure that left the
// old file is its code and remark, as any call's), and what stands now. A
// call's result is one that put nothing in place.
struct ReplaceResult : IoResult {
  ReplaceResult() = default;
  ReplaceResult(IoResult result) : IoResult(std::move(result)) {}  // NOLINT: a call's result
  // The new file stands in its place although the result is a failure: its
  // folder could not be flushed to disk, so a crash may yet bring the old
  // file back. The failure is still to be reported.
  bool inPlace = false;
  // The new file stands, but could not get the modification time asked
  // for: the DOS code of that failure (it then has the time of its
  // writing). 0 for every other result.
  int timeError = kDosOk;
  // The new file is in its place (perhaps not yet safely on disk).
  bool standsReplaced() const { return ok() || inPlace; }
  // The failure `failure`, the new file in place all the same: what is
  // known of the replacement (its time error) stays.
  void FailedInPlace(IoResult failure) {
    static_cast<IoResult&>(*this) = std::move(failure);
    inPlace = true;
  }
};

// The log-only remarks of a replacement that was refused.
// The file was read, but under its name stands another file now (or none, or
// the same file with another size or time): a tosser wrote it meanwhile.
inline constexpr const char* kChangedDuringRunRemark = "changed during the run";
// The new file could not get the old one's owner and group (a run by another
// user than the file's owner): the owner would lose the file.
inline constexpr const char* kOwnerNotKeptRemark = "owner cannot be kept";
// Another program holds the file open for writing (an unpacker or a tosser
// that writes it in place), or opened it so while the run worked on it, or
// (Windows) holds it open so that it cannot be deleted: the file is neither
// read for a rewrite nor replaced.
inline constexpr const char* kInUseRemark = "in use by another program";

// The run lock's file in the rules folder (see Platform::LockRunFolder): it
// never matches *.RUL, and it is no temporary file for a sweep to take.
inline constexpr char kRunLockFileName[] = "TAGMEND.LCK";
// The remarks of a lock file that a run does not trust: the run stops.
// A symbolic link, a file with another name besides, or no regular file.
inline constexpr const char* kLockFileNotOwnRemark = "lock file not a file of its own";
// A file that someone who may not change the folder could open, and so
// lock: its owner may not change the folder, or its mode or its ACL grant
// a class of users that may not.
inline constexpr const char* kLockFileOpenRemark = "lock file open to others";

inline IoResult IoResult::InUse() {
  return {kDosSharingViolation, kInUseRemark, kInUseRemark};
}

// Which file a name leads to (symbolic links followed), where the system
// tells it; two names with the same known identity are one file.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;  // 0: not known
  bool known() const { return inode != 0; }
  bool operator==(const FileIdentity& o) const { return device == o.device && inode == o.inode; }
};

struct DirEntry {
  std::string name;       // the entry's own name, as bytes
  bool regular = false;   // a regular file (symbolic links followed)
  bool folder = false;    // a folder (symbolic links followed)
  FileTime mtime;         // valid when regular
  FileIdentity identity;  // valid when regular, where the system tells it
  // Neither: a FIFO, a device, a socket, a dangling link or a link loop.
  bool special() const { return !regular && !folder; }
};

// The very file that a read found, for its replacement: where it stands
// (the platform keeps the folder that holds it open, and its name there once
// symbolic links are followed) and what it was when it was opened. A
// replacement handed it acts on that file, in that folder, and only while
// the name still holds it unchanged; no path is looked up again. Each
// platform derives its own; the fields here are what every one can tell.
class FileOrigin {
 public:
  virtual ~FileOrigin() = default;
  // A file read for a rewrite (ReadFor::Rewrite) stays held as it was read
  // until its replacement is done (on Linux: its read descriptor and the
  // lease on it, so that another program's open for writing waits); this
  // lets it go before, once no replacement is to follow. The origin still
  // tells where the file stands and what it held.
  virtual void Release() const {}
  FileIdentity identity;  // the file itself, where the system tells it
  uint64_t size = 0;      // its size in bytes at the open
  FileTime mtime;         // its modification time at the open
};

// What a file is opened for reading for.
enum class ReadFor {
  // Only to be read (TAGMEND.CFG, FIDOGER.BBS, RULELIST.FE).
  Reading,
  // A rules file, for its area tag: one that another program holds open for
  // writing is in use (IoResult::InUse) and is not read.
  Tag,
  // A rules file that may be replaced: as for Tag, and its origin keeps the
  // file held and the whole text as read, for the replacement to prove
  // that the name still holds that very text.
  Rewrite,
};

// A regular file opened for reading from its start.
class InputFile {
 public:
  virtual ~InputFile() = default;
  // Reads up to `capacity` bytes; *got is 0 at the end of the file.
  virtual IoResult Read(char* buffer, size_t capacity, size_t* got) = 0;
  // The file that was opened, for its replacement; null where the platform
  // cannot tell (the replacement then looks its path up).
  virtual std::shared_ptr<const FileOrigin> origin() const { return nullptr; }
};

// One file of a group handed to ReplaceFiles: as the arguments of one
// ReplaceFile with a modification time.
struct FileReplacement {
  std::string path;
  std::string contents;
  FileTime modifiedTime;
  // The file as it was read (InputFile::origin), or null for a file that was
  // not read (the index); once it stands replaced, the new file's.
  std::shared_ptr<const FileOrigin> origin;
};

// What became of one temporary file of this program's that a sweep of a
// folder found (Platform::RemoveStaleTemporaries), or that a run could not
// remove (Platform::TakeUnremovedTemporaries).
struct TemporaryNote {
  enum class Kind {
    Removed,         // the file of a run that has ended, holding its own text: removed
    PutBack,         // a file an exchange had swapped out went back under its name
    LeftSwappedOut,  // a file an exchange had swapped out, whose name holds another file now
    LeftUnproved,    // not provably this program's own text (a name of an earlier version)
    NotRemoved,      // to be removed, but the system refused (`code`)
  };
  Kind kind = Kind::Removed;
  // The temporary file's name in the folder swept; PutBack: the name the
  // file went back to; from TakeUnremovedTemporaries: its path.
  std::string name;
  int code = kDosOk;  // NotRemoved: the DOS code of the refusal
};

// Told of each file of a group, in the group's order, as soon as it stands
// replaced or has failed: the index in the group and what became of it.
using ReplacedCall = std::function<void(size_t index, const ReplaceResult& result)>;

// A file opened for appending; every Append is one write.
class AppendFile {
 public:
  virtual ~AppendFile() = default;
  virtual IoResult Append(const std::string& bytes) = 0;
};

// The lock that lets one run at a time work on a system, held for as long
// as this object lives (and let go by the system when the process ends,
// however it ends).
class RunLock {
 public:
  virtual ~RunLock() = default;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // Process and environment.
  virtual std::vector<std::string> Arguments() = 0;  // without the program name
  virtual bool LocaleIsUtf8() = 0;
  virtual std::string GetEnv(const std::string& name) = 0;  // "" when unset
  virtual bool StdoutIsTerminal() = 0;
  virtual bool StderrIsTerminal() = 0;
  // False when the bytes could not be written (a closed pipe, a full disk).
  virtual bool WriteStdout(const std::string& bytes) = 0;
  virtual void WriteStderr(const std::string& bytes) = 0;
  virtual bool FlushStdout() = 0;

  // Clock.
  virtual LocalTime Now() = 0;
  virtual LocalTime ToLocalTime(const FileTime& t) = 0;

  // Files and folders.
  // True where the folder listing already comes in the system's own search
  // order, which the program keeps (Windows); false where it is to be sorted.
  virtual bool ListingInSearchOrder() = 0;
  // The entries of a folder. Windows leaves out hidden and system files and
  // folders: the sysop has taken them out of service.
  virtual IoResult ListDirectory(const std::string& dir, std::vector<DirEntry>* entries) = 0;
  // Symbolic links, at every name that the calls below open or create, are
  // followed only when the link belongs to the running user or to the owner
  // of the file it leads to (each link of a chain); a link that leads nowhere
  // is followed, to create the file, only when it belongs to the running
  // user. Any other link is an error of that file with code 5, and nothing
  // is read or written through it. The folder part of a path is entered
  // one name at a time (below the current folder, or from the root), and a
  // link met there is held to the same rule, where the owner that counts is
  // the owner of the folder it leads to: a folder reached only through
  // another link is one the run may not enter (code 5), for every call
  // here and for ListDirectory.
  //
  // Opens a regular file for reading; never blocks, neither the open nor a
  // read (a FIFO is refused with code 5, like a folder; a read that would
  // wait fails). A rules file (ReadFor::Tag, ReadFor::Rewrite) that another
  // program holds open for writing is refused as in use, where the system
  // tells it (Linux: a read lease cannot be had for it).
  virtual IoResult OpenRead(const std::string& path, std::unique_ptr<InputFile>* file,
                            ReadFor purpose) = 0;
  IoResult OpenRead(const std::string& path, std::unique_ptr<InputFile>* file) {
    return OpenRead(path, file, ReadFor::Reading);
  }
  // The whole file, through OpenRead.
  virtual IoResult ReadFile(const std::string& path, std::string* contents);
  // Does: replaces (or creates) the file whole and crash-safely: a reader
  //   sees the old content or the new, never a part.
  //   - The new file keeps the permission bits, owner and group, and
  //     extended attributes where the system allows; a file that was not
  //     there gets the rights the system gives a new file (mode 0666, the
  //     umask or the folder's default ACL).
  //   - A symbolic link is followed as the rule above allows.
  //   - With a `modifiedTime`, the new file carries that time from the
  //     moment it replaces the old one, so no crash can leave new text with
  //     a new time.
  //   - With an `origin` (*origin not null), the file read is replaced where
  //     it was found, and only if the name still holds it with the size and
  //     time it had and, for a file read for a rewrite, byte for byte the
  //     text that was read (another file there with that very text is no
  //     change). The origin's hold on the file (FileOrigin::Release) ends
  //     with the replacement; on success *origin becomes the new file's, so
  //     that a further replacement of it acts on it.
  //   - A stopping signal (SIGINT, SIGTERM, SIGHUP) removes the temporary
  //     file before the process ends.
  // On failure: the file is left as it is and no temporary file stays:
  //   - code 5: a read-only file (one the running user may not write), a
  //     folder or any other file that is not regular;
  //   - code 5 and kOwnerNotKeptRemark: a file whose owner and group the new
  //     one cannot get;
  //   - code 5 and kChangedDuringRunRemark: with an origin, the name no
  //     longer holds the file as it was read;
  //   - IoResult::InUse: with an origin, another program opened the file for
  //     writing since its read;
  //   - Windows: the move's own code (5) and kInUseRemark: another program
  //     holds the file open without letting it be deleted.
  //   Two failures leave the file replaced all the same:
  //   - a time that cannot be set: the result is ok, and `timeError` says
  //     why;
  //   - a folder that cannot be flushed to disk after the rename: that
  //     failure, with `inPlace` set (and *origin the new file's).
  // Requires: an origin, when given, of the file at this very path: from
  //   its read (OpenRead) or from the replacement of it before.
  virtual ReplaceResult ReplaceFile(const std::string& path, const std::string& contents,
                                    const FileTime* modifiedTime,
                                    std::shared_ptr<const FileOrigin>* origin) = 0;
  // A file that was not read (the index): its path is looked up once, here.
  ReplaceResult ReplaceFile(const std::string& path, const std::string& contents,
                            const FileTime* modifiedTime) {
    return ReplaceFile(path, contents, modifiedTime, nullptr);
  }
  // Replaces the files of a group as ReplaceFile replaces each one, every
  // file on its own ((*results)[i] tells what became of (*group)[i], whose
  // origin then is the new file's; one that fails leaves the others to be
  // done), but with their trips to the disk shared: where the system allows,
  // all new texts are written and flushed first, then renamed over their
  // originals in the order given, then each folder is flushed once. A crash
  // at any moment leaves every file old or new, and no failure leaves a
  // temporary file. `replaced`, when set, is told of each file once it is
  // done, so that what is shown of a file follows its replacement at once.
  // A folder that cannot be flushed after that turns the results of the
  // files replaced in it into its failure with `inPlace` set, once they
  // have been told.
  virtual void ReplaceFiles(std::vector<FileReplacement>* group,
                            std::vector<ReplaceResult>* results, const ReplacedCall& replaced) = 0;
  // What a write of a new file at `path` meets before anything is written,
  // where a lookup of the name (ResolveFixedName) found no file and the run
  // has said so: Windows refuses it with code 5 where a hidden or system
  // file stands, which its listing passes over, as DOS's create of a file
  // refuses there; so a file reported as not there is never overwritten.
  // Elsewhere every listed file counts, and nothing stands in the way.
  virtual IoResult CheckCreate(const std::string& path) {
    (void)path;
    return IoResult::Ok();
  }
  // How many files a ReplaceFiles group may hold with the file handles the
  // process has left, so that a group never fails where files replaced one
  // by one would not (1: one at a time). Asked at the start of a run, and
  // again where a file found no handle during it.
  virtual size_t ReplaceGroupCapacity() { return SIZE_MAX; }
  // Opens (or creates) a regular file for appending; never blocks. A file
  // whose owner-write bit is clear is refused with code 5, for root too.
  virtual IoResult OpenAppend(const std::string& path, std::unique_ptr<AppendFile>* file) = 0;
  // Deals with the temporary files that runs which have ended (killed, or
  // stopped by a power loss) left in `dir`: a run still at work holds a
  // lock on each of its own, and those stay. A file proved to hold such a
  // run's own text is removed; a file that an exchange had swapped out is
  // put back under its name while that name still holds the ended run's
  // file, unchanged; anything else of this program's name form is left
  // where it is. *notes tells each file dealt with, in the order of the
  // temporary files' names. Fails only when the folder cannot be opened or
  // listed.
  virtual IoResult RemoveStaleTemporaries(const std::string& dir,
                                          std::vector<TemporaryNote>* notes) = 0;
  // Takes the run lock of the rules folder `dir` ("." for the current
  // folder): an exclusive lock that every run takes, so that two runs never
  // work on one system at once, on the lock file kRunLockFileName in it
  // (POSIX: a write lock on a file only those who may change the folder can
  // open, removed at the lock's end; Windows: the file opened without
  // sharing). *lock holds it. When another run holds it, `waiting` (if set)
  // is called once and the lock is waited for up to `waitSeconds`; held all
  // that time, the result is code 33 (kDosLockViolation) and *lock stays
  // empty. A lock file that is not to be trusted gives code 5 with one of
  // the lock file remarks above, and no lock: the run is to stop. A folder
  // that cannot be opened, a lock file that the run may not open or make,
  // or a file system that takes no such lock gives that failure without a
  // remark, and no lock either: the run goes on without.
  virtual IoResult LockRunFolder(const std::string& dir, int waitSeconds,
                                 const std::function<void()>& waiting,
                                 std::unique_ptr<RunLock>* lock) = 0;
  // The temporary files this run made and could not remove (a folder that
  // lets files be made but not removed), each told once, with its path and
  // the code of the refusal.
  virtual std::vector<TemporaryNote> TakeUnremovedTemporaries() { return {}; }
  // While `keep` is set (a run, from its start to its end), every folder
  // that a call enters stays open and is not entered again: the run works
  // in the folders it found first, and walks to each once. Otherwise a
  // folder stays open only while something in it is in use.
  virtual void KeepFoldersOpen(bool keep) { (void)keep; }
  // The full path that the calls above reach for `path`, for a run to show
  // where it looks: POSIX puts a relative path after the current folder,
  // with "/" for "\"; Windows makes the folder part full as
  // GetFullPathNameW makes it and keeps the name, as its calls do. Nothing
  // is looked up or opened; a path that cannot be made full (the current
  // folder cannot be named) stays as it is, with the system's separators.
  virtual std::string FullPath(const std::string& path) = 0;
};

class Platform;

// ReplaceFiles done as one ReplaceFile after the other.
void ReplaceFilesOneByOne(Platform& platform, std::vector<FileReplacement>* group,
                          std::vector<ReplaceResult>* results, const ReplacedCall& replaced);

// Forwards every call to another Platform; tests derive from it and override
// the one call they want to change.
class PlatformWrapper : public Platform {
 public:
  explicit PlatformWrapper(Platform& target) : target_(target) {}
  Platform& target() { return target_; }

  std::vector<std::string> Arguments() override { return target_.Arguments(); }
  bool LocaleIsUtf8() override { return target_.LocaleIsUtf8(); }
  std::string GetEnv(const std::string& name) override { return target_.GetEnv(name); }
  bool StdoutIsTerminal() override { return target_.StdoutIsTerminal(); }
  bool StderrIsTerminal() override { return target_.StderrIsTerminal(); }
  bool WriteStdout(const std::string& bytes) override { return target_.WriteStdout(bytes); }
  void WriteStderr(const std::string& bytes) override { target_.WriteStderr(bytes); }
  bool FlushStdout() override { return target_.FlushStdout(); }
  LocalTime Now() override { return target_.Now(); }
  LocalTime ToLocalTime(const FileTime& t) override { return target_.ToLocalTime(t); }
  bool ListingInSearchOrder() override { return target_.ListingInSearchOrder(); }
  IoResult ListDirectory(const std::string& dir, std::vector<DirEntry>* entries) override {
    return target_.ListDirectory(dir, entries);
  }
  using Platform::OpenRead;
  IoResult OpenRead(const std::string& path, std::unique_ptr<InputFile>* file,
                    ReadFor purpose) override {
    return target_.OpenRead(path, file, purpose);
  }
  using Platform::ReplaceFile;
  ReplaceResult ReplaceFile(const std::string& path, const std::string& contents,
                            const FileTime* modifiedTime,
                            std::shared_ptr<const FileOrigin>* origin) override {
    return target_.ReplaceFile(path, contents, modifiedTime, origin);
  }
  // One by one through ReplaceFile, so that a test that changes ReplaceFile
  // changes every replacement.
  void ReplaceFiles(std::vector<FileReplacement>* group, std::vector<ReplaceResult>* results,
                    const ReplacedCall& replaced) override {
    ReplaceFilesOneByOne(*this, group, results, replaced);
  }
  IoResult CheckCreate(const std::string& path) override { return target_.CheckCreate(path); }
  size_t ReplaceGroupCapacity() override { return target_.ReplaceGroupCapacity(); }
  IoResult OpenAppend(const std::string& path, std::unique_ptr<AppendFile>* file) override {
    return target_.OpenAppend(path, file);
  }
  IoResult RemoveStaleTemporaries(const std::string& dir,
                                  std::vector<TemporaryNote>* notes) override {
    return target_.RemoveStaleTemporaries(dir, notes);
  }
  IoResult LockRunFolder(const std::string& dir, int waitSeconds,
                         const std::function<void()>& waiting,
                         std::unique_ptr<RunLock>* lock) override {
    return target_.LockRunFolder(dir, waitSeconds, waiting, lock);
  }
  std::vector<TemporaryNote> TakeUnremovedTemporaries() override {
    return target_.TakeUnremovedTemporaries();
  }
  void KeepFoldersOpen(bool keep) override { target_.KeepFoldersOpen(keep); }
  std::string FullPath(const std::string& path) override { return target_.FullPath(path); }

 private:
  Platform& target_;
};

// The platform of the system the program was built for.
std::unique_ptr<Platform> MakeSystemPlatform(int argc, char** argv);

// The rules that hold on every platform because they follow from the
// arguments alone, never from the system: `System` (the POSIX, the Windows
// or the tests' in-memory platform, or a wrapper) gets a call only once they
// are met, and need not check them itself.
// - A path that holds a NUL byte names no file (the system would end the
//   path there and reach the file named by the part before it): every call
//   on it fails with code 3, a group holding one goes one by one, and
//   FullPath shows it as it stands.
// - What a call hands back starts empty: the entries of a listing, the
//   notes of a sweep and the lock are cleared first, for a call that fails
//   as for one that succeeds.
template <class System>
class WithPlatformRules : public System {
 public:
  using System::System;

  IoResult ListDirectory(const std::string& dir, std::vector<DirEntry>* entries) override {
    entries->clear();
    return NamesNoFile(dir) ? NoFileNamed() : System::ListDirectory(dir, entries);
  }
  using System::OpenRead;
  IoResult OpenRead(const std::string& path, std::unique_ptr<InputFile>* file,
                    ReadFor purpose) override {
    return NamesNoFile(path) ? NoFileNamed() : System::OpenRead(path, file, purpose);
  }
  using System::ReplaceFile;
  ReplaceResult ReplaceFile(const std::string& path, const std::string& contents,
                            const FileTime* modifiedTime,
                            std::shared_ptr<const FileOrigin>* origin) override {
    if (NamesNoFile(path)) return NoFileNamed();
    return System::ReplaceFile(path, contents, modifiedTime, origin);
  }
  // The group goes to the system whole, so that it shares its trips to the
  // disk; only a group with a path to refuse goes one by one.
  void ReplaceFiles(std::vector<FileReplacement>* group, std::vector<ReplaceResult>* results,
                    const ReplacedCall& told) override {
    for (const FileReplacement& file : *group) {
      if (NamesNoFile(file.path)) {
        ReplaceFilesOneByOne(*this, group, results, told);
        return;
      }
    }
    System::ReplaceFiles(group, results, told);
  }
  IoResult OpenAppend(const std::string& path, std::unique_ptr<AppendFile>* file) override {
    return NamesNoFile(path) ? NoFileNamed() : System::OpenAppend(path, file);
  }
  IoResult RemoveStaleTemporaries(const std::string& dir,
                                  std::vector<TemporaryNote>* notes) override {
    notes->clear();
    return NamesNoFile(dir) ? NoFileNamed() : System::RemoveStaleTemporaries(dir, notes);
  }
  IoResult LockRunFolder(const std::string& dir, int waitSeconds,
                         const std::function<void()>& waiting,
                         std::unique_ptr<RunLock>* lock) override {
    lock->reset();
    return NamesNoFile(dir) ? NoFileNamed()
                            : System::LockRunFolder(dir, waitSeconds, waiting, lock);
  }
  IoResult CheckCreate(const std::string& path) override {
    return NamesNoFile(path) ? NoFileNamed() : System::CheckCreate(path);
  }
  std::string FullPath(const std::string& path) override {
    return NamesNoFile(path) ? path : System::FullPath(path);
  }

 private:
  static bool NamesNoFile(const std::string& path) { return path.find('\0') != std::string::npos; }
  static IoResult NoFileNamed() {
    return IoResult::Fail(kDosPathNotFound, "the path holds a NUL byte");
  }
};

// Another platform (a wrapper of the system's that a test builds) with the
// rules above: the group of a ReplaceFiles goes to it whole.
std::unique_ptr<Platform> EnforcePlatformRules(std::unique_ptr<Platform> platform);

// The length of a path's folder part: up to and including its last "\" or
// "/". On Windows a drive ("C:NAME", NAME in the current folder of drive C:,
// as cmd has it) is a folder part too. 0 when there is none.
size_t FolderPartLength(const std::string& path);

// Splits "dir\name" or "dir/name" after its folder part: the folder ("."
// when there is none; a root, "\" or "C:\", and a drive "C:" stay as they
// are) and the name part.
void SplitPath(const std::string& path, std::string* dir, std::string* name);

// Paths are held in the form the system names files in. On POSIX systems a
// path is its bytes, whatever a configuration's encoding. On Windows it is
// the UTF-8 of the Unicode name the wide-character calls get, so that a
// folder such as C:\Users\<Cyrillic name>\ can be named; what the screen
// and the log show of such a path is CP437, '?' for what CP437 lacks.
inline constexpr bool kUnicodePaths =
#ifdef _WIN32
    true;
#else
    false;
#endif

// A path written in CP437 (a configuration without a byte order mark) in
// the form the program holds paths in.
std::string PathTextFromCp437(const std::string& cp437);

// What the screen and the log show of a path: its CP437 text.
std::string ShownPathText(const std::string& path);

// Looks up a fixed DOS name (for example "rules\FIDOGER.BBS") case-insensitively
// in its folder. Sets *found when a regular file matches and returns the path
// to use: the matching entry's own name (the exact spelling wins, otherwise
// the byte-wise smallest), or the upper-case name when nothing matches.
// When the folder cannot be listed for another reason than its absence,
// *listing (if given) holds that failure; the file then counts as missing.
std::string ResolveFixedName(Platform& platform, const std::string& path, bool* found,
                             IoResult* listing = nullptr);

}  // namespace tagmend
