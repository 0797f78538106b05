// What the parts of the POSIX platform share (never included outside
// src/platform): platform_posix.cpp (the Platform itself, errors and paths),
// platform_posix_console.cpp (standard output and error, terminals, the
// locale), platform_posix_clock.cpp (the time of day and local times),
// platform_posix_stop.cpp (the stopping signals, the handler's record of the
// temporary files, the lease signal), platform_posix_links.cpp (folders
// entered one name at a time, symbolic links held to the rule, owners,
// extended attributes and ACLs), platform_posix_temporaries.cpp (the
// temporary files of replacements and their names),
// platform_posix_reads.cpp (reads and their origins, leases, appends),
// platform_posix_replace.cpp (the replacement of one file and its checks),
// platform_posix_exchange.cpp (the exchange into place and its settling),
// platform_posix_groups.cpp (groups of replacements and their handles),
// platform_posix_listing.cpp (folder
// listings and the sweep of the leftovers of killed runs) and
// platform_posix_lock.cpp (the run lock).
//
// The parts that use what Linux declares only with _GNU_SOURCE (renameat2,
// O_TMPFILE, sync_file_range) define it before their first include.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/xattr.h>
#define TAGMEND_HAVE_XATTR 1
#endif
#if defined(__linux__) && defined(F_SETLEASE) && defined(F_GETLEASE) && defined(F_SETSIG)
#define TAGMEND_HAVE_LEASES 1
#endif

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_posix.h"

namespace tagmend::posix {

// ---------------------------------------------------------------------------
// Descriptors, folders and paths (platform_posix.cpp).

// Closes a descriptor on every way out of a scope.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// A folder held open. Every name in it is reached through its descriptor
// (openat, fstatat, renameat), so that the folder is the one found when it
// was opened, whatever its path leads to later. The current folder is one
// the process holds already (AT_FDCWD): the program never changes it.
class Folder {
 public:
  Folder(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~Folder() {
    if (fd_ != AT_FDCWD) ::close(fd_);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  int fd() const { return fd_; }
  // The path of a name in it, for messages.
  std::string At(const std::string& name) const {
    if (path_ == ".") return name;
    return path_ == "/" ? "/" + name : path_ + "/" + name;
  }

 private:
  int fd_;
  std::string path_;
};
using FolderRef = std::shared_ptr<const Folder>;

// A folder is opened only to find names in it: on Linux without even the
// right to list it, as a path lookup would.
#if defined(O_PATH)
inline constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
inline constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// A descriptor of a held folder that can list it, flush it or take a lock
// (one opened only to find names, O_PATH, can do none of these): the
// descriptor, or -1 with errno.
inline int OpenFolderToRead(int folderFd) {
  return ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// A name that needs neither a folder nor a link followed: the open of a
// regular file never blocks, is never the process's terminal, and is not
// handed to a program it starts.
inline constexpr int kOpenFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// The errnos by which the system or the file system says it has no such
// call or flag (a rename's RENAME_NOREPLACE or RENAME_EXCHANGE, a hard link).
inline bool Unsupported(int err) {
  return err == EINVAL || err == ENOSYS || err == ENOTSUP || err == EOPNOTSUPP;
}

// Sets a file's modification time, and only that, through its descriptor:
// 0, or the errno of the failure.
inline int SetModifiedTimeOf(int fd, const FileTime& t) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(t.seconds);
  times[1].tv_nsec = t.nanoseconds;
  return ::futimens(fd, times) == 0 ? 0 : errno;
}

// Whether the name `name` in the folder `folder` holds the file looked at
// as `file` (no link followed): the same inode on the same device.
inline bool NameHolds(int folder, const std::string& name, const struct stat& file) {
  struct stat now;
  return ::fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
         now.st_ino == file.st_ino && now.st_dev == file.st_dev;
}

// The longest chain of symbolic links followed, as the system's own limit.
inline constexpr int kMostLinks = 40;

// An open of a name with O_NOFOLLOW that found a symbolic link (the BSDs
// say EMLINK).
bool IsLinkRefusal(int err);

// DOS paths use backslashes; the system call wants slashes.
std::string SystemPath(const std::string& path);
// The path with slashes, a relative one after the current folder's name
// (getcwd); relative still when the current folder cannot be named.
std::string FullPathOf(const std::string& path);
// The folder part of a path with slashes ("." when there is none, "/" for
// a name in the root) and its last name.
std::string ParentOf(const std::string& systemPath);
std::string NameOf(const std::string& systemPath);

FileTime MtimeOf(const struct stat& st);
FileIdentity IdentityOf(const struct stat& st);

// ---------------------------------------------------------------------------
// Errors (platform_posix.cpp).

// The DOS code and the system's own reason for a failed call on a path.
IoResult Failure(const std::string& systemPath, int err);
IoResult NotRegular();
IoResult ReadOnly();
IoResult LinkRefused();
IoResult ChangedDuringRun();

// ---------------------------------------------------------------------------
// The standard streams and the locale (platform_posix_console.cpp).

class StandardStreams {
 public:
  // Hands standard input, output and error that the program was started
  // without to the null device, so that no file opened later takes
  // descriptor 0, 1 or 2 (the screen would go into it). A standard output
  // that was closed then takes nothing.
  void Hold();
  bool OutputIsTerminal() const;
  bool ErrorIsTerminal() const;
  bool WriteOutput(const std::string& bytes);
  void WriteError(const std::string& bytes);
  bool FlushOutput();

 private:
  bool outputClosed_ = false;
};

// Takes the character type of the locale the environment names
// (LC_CTYPE): true when its character set is UTF-8.
bool TakeLocaleOfEnvironment();

// ---------------------------------------------------------------------------
// The clock (platform_posix_clock.cpp).

LocalTime LocalNow();
LocalTime LocalTimeOf(const FileTime& ft);
int64_t MonotonicNanoseconds();

// ---------------------------------------------------------------------------
// Stopping (platform_posix_stop.cpp).

// The temporary files a group replacement may hold at once: each has a slot
// in the handler's record.
inline constexpr int kMaxTemporaries = 80;
// The longest temporary file name the handler removes, its NUL included.
inline constexpr size_t kMaxTemporaryName = 64;
// The longest name of a swapped-out file that the handler puts back, its
// NUL included (a longer one is left to the next run's sweep).
inline constexpr size_t kMaxHomeName = 256;

// Takes the stopping signals (SIGINT, SIGTERM, SIGHUP: the handler removes
// the temporary files, then ends the run as the signal would have), the
// lease signal, and leaves a closed pipe and a file size limit to the
// calls that meet them.
void PrepareSignals();

#if TAGMEND_HAVE_LEASES
// The signal a lease break is told by (named for each leased descriptor
// with F_SETSIG). Its default action would end the run; the run asks the
// lease itself (F_GETLEASE) at the moments that count, so the signal needs
// no more than to be taken.
inline constexpr int kLeaseBreakSignal = SIGIO;
#endif

// The stopping signals held back for the life of a scope: a replacement's
// swap and its undoing happen while no handler can run in between.
class StopSignalsBlocked {
 public:
  StopSignalsBlocked();
  ~StopSignalsBlocked();
  StopSignalsBlocked(const StopSignalsBlocked&) = delete;
  StopSignalsBlocked& operator=(const StopSignalsBlocked&) = delete;

 private:
  sigset_t previous_;
};

// The handler's record of one temporary file (see platform_posix_stop.cpp).
// A free slot, made active for a file about to be made in `folder` (a
// descriptor that stays open while the slot is), with `firstName` as its
// first name unless it is empty: the slot's number, or -1 when every slot
// is taken.
int TakeTemporarySlot(int folder, const std::string& firstName);
// Gives the slot's file its name number `n` (0: the first, 1: its own).
void NameTemporarySlot(int slot, int n, const std::string& name);
// The descriptor the run holds the slot's file by, once it is made.
void HoldTemporarySlot(int slot, int fd);
// An exchange put the slot's file under `home` and the file swapped out
// under the slot's name number `n`: a stop exchanges them back first.
void SwapTemporarySlot(int slot, int n, const std::string& home);
// The slot's file is no longer the run's to remove.
void ReleaseTemporarySlot(int slot);
// The run lock's file, held at `fd` as `name` in `folder` (both stay open
// while it is held), for the handler to remove as well; and let go.
void HoldRunLockSlot(int folder, const char* name, int fd);
void ReleaseRunLockSlot();

// ---------------------------------------------------------------------------
// Folders, links and owners (platform_posix_links.cpp).

// Where a path leads: the folder (held open) that holds its last name, that
// name there, and the owners of the symbolic links followed on the way.
struct Place {
  FolderRef folder;
  std::string name;
  std::vector<uid_t> linkOwners;
};

// A link may be followed when it belongs to the running user (`self`) or,
// where it leads to a file, to that file's owner; every link of a chain must.
bool LinksAllowed(const Place& place, uid_t self, bool exists, uid_t owner);

// The folders a run enters and the files it reaches in them, every name
// looked at from a folder held open and symbolic links followed only as
// LinksAllowed lets; the run's user, which a run never changes.
class FolderWalk {
 public:
  FolderWalk();

  uid_t user() const { return euid_; }

  // The folder at `systemPath`, entered (EnterFolder) once while anything
  // in it is in use, and once per run while the run keeps its folders: the
  // listings, reads, replacements and time settings of a run's files all
  // work in the folder that was found first.
  IoResult OpenFolder(const std::string& systemPath, FolderRef* folder);
  // Platform::KeepFoldersOpen.
  void KeepFoldersOpen(bool keep);

  // The folder that holds the last name of `systemPath`, and that name. A
  // path that ends in a separator names its folder itself (".").
  IoResult Locate(const std::string& systemPath, Place* place);

  // One step along the symbolic link at place->name: place then names what
  // the link points at, in the folder the link's text leads to, and the
  // link's owner is noted. The link is read between two looks at it, so
  // that its owner and its text are those of one and the same link.
  IoResult FollowLink(const std::string& shown, Place* place);

  // Opens the regular file that `systemPath` leads to, with `access`
  // (O_RDONLY, O_WRONLY | O_APPEND, ...), following symbolic links only as
  // LinksAllowed lets; with `create` a missing file is made (mode 0666: the
  // umask and the folder's default ACL decide). Never blocks, and the
  // descriptor stays non-blocking. *place is where the file stands.
  IoResult OpenFollowing(const std::string& systemPath, int access, bool create, Place* place,
                         Descriptor* fd, struct stat* st);

  // Whether the running user may write the file, by its permission bits and
  // its ACL.
  bool MayWrite(const Place& place) const;

 private:
  int EnterFolder(int from, const std::string& path, int* linksLeft, int* fd) const;
  int FollowFolderLink(int at, const std::string& name, int* linksLeft, int* fd) const;

  const uid_t euid_;
  const bool realIdsAreEffective_;
  // The folders open now, by the path they were opened under, and those
  // that a run keeps open.
  std::map<std::string, std::weak_ptr<const Folder>> folders_;
  bool keepFolders_ = false;
  std::vector<FolderRef> keptFolders_;
};

// The new file open at `fd` takes the original's owner and group (`st`);
// where the owner cannot be given (a run by another user than `self`), the
// group is kept on its own, and the file is not replaced: the owner would
// lose it.
IoResult KeepOwner(const struct stat& st, int fd, uid_t self);

#if TAGMEND_HAVE_XATTR
// A new file takes up its folder's default ACL; the replacement is to have
// the original's own ACL, or none.
inline constexpr char kAccessAcl[] = "system.posix_acl_access";

// Gives the new file `to` the extended attributes of the original `from`,
// its ACLs among them (system.posix_acl_access), in every namespace this
// process may read. An attribute that cannot be read or set (no permission,
// no support on this file system) is left out: the text matters more than
// its attributes.
void CopyAttributes(int from, int to);
#endif

// ---------------------------------------------------------------------------
// Temporary files and their names (platform_posix_temporaries.cpp).

// The names of this program's temporary files. A file's own name is
// ".tagmend-i", the inode number it was made with, "-" and the fingerprint
// of the text it is made for (16 hexadecimal digits); it gets it at once
// (made without a name and linked, or made under a first name,
// ".tagmend-n-" and ten random letters and digits, and renamed). Its own
// name proves what a later run finds under it: the file the name was made
// for has that inode; any other file there came in by an exchange that
// swapped the run's file out of a name, and the run's file is the one with
// that inode and that text. Nothing but the making of a file ever gives a
// first name. Earlier versions named their files ".tagmend-<process id>-"
// and six letters and digits, which proves nothing.
inline constexpr char kTemporaryPrefix[] = ".tagmend-";
inline constexpr char kProvisionalPrefix[] = ".tagmend-n-";
inline constexpr char kOwnNamePrefix[] = ".tagmend-i";
inline constexpr size_t kProvisionalRandom = 10;
inline constexpr size_t kFingerprintDigits = 16;

// The fingerprint of a text, fed in pieces of any size: its bytes taken
// eight at a time as little-endian words (so that it is the same on every
// machine that shares the folder), each word mixed in by a multiplication
// and a rotation, the last short word padded with zeros, then the length,
// and at the end the finalizer of splitmix64. 16 hexadecimal digits.
class TextFingerprint {
 public:
  void Add(const char* bytes, size_t size);
  std::string Text() const;

 private:
  static uint64_t Mixed(uint64_t hash, uint64_t word);
  void Mix(uint64_t word) { hash_ = Mixed(hash_, word); }
  void Carry(unsigned char byte);

  uint64_t hash_ = 0x243f6a8885a308d3u;
  uint64_t carry_ = 0;
  unsigned carried_ = 0;
  uint64_t length_ = 0;
};

// What a name of this program's temporary form says.
struct TemporaryName {
  enum class Form { None, Provisional, Own, EarlierVersion };
  Form form = Form::None;
  uint64_t inode = 0;       // Own: the inode the file was made with
  std::string fingerprint;  // Own: of the text it was made for
};

TemporaryName ParseTemporaryName(const std::string& name);

// What the temporary files of a platform share: the state of the random
// part of their names, and the files the run could not remove.
struct TemporaryLedger {
  uint64_t random = 1;
  std::vector<TemporaryNote> unremoved;
};

#if defined(__linux__) && defined(O_TMPFILE)
// Gives the file made without a name (O_TMPFILE) open at `fd` the name
// `name` in the folder `folder`, never over a file that has it (EEXIST
// then): 0 or the errno.
int LinkUnnamed(int fd, int folder, const char* name);
#endif

// The first state of the random part of a platform's temporary names: from
// the time and the process id.
uint64_t FirstRandomState();

// The temporary file of one replacement, in the folder of the file it
// replaces, made exclusively and named as above. The run holds an exclusive
// lock (flock) on it from its creation until it is renamed into place or
// removed, so that a sweep, of this run or of another in whatever process
// namespace or container, can tell a file of a run still at work. From its
// creation until then, a stopping signal removes it; on every way out that
// does not rename it (a failure, an exception) it is closed and removed. A
// file that cannot be removed goes to the ledger's `unremoved`.
//
// Its states:
// - empty: as constructed, and after Renamed or Discard: no file, no slot
//   of the stop handler's, no descriptor. Discard does nothing.
// - being made (within Create): a slot is taken; the file is made without
//   a name (Linux, O_TMPFILE) or under a provisional name, and locked, then
//   linked or renamed under its own name (from its inode and the text's
//   fingerprint). A try that fails goes back to empty, and Create tries
//   again or fails.
// - open: Create returned true. The file stands under its own name (and
//   under its provisional one too where the rename left both); fd() writes
//   it; the slot knows its folder, names and descriptor.
// - closed: after Close. fd() is -1; the lock stays on a second descriptor
//   (or on the written one, when none is to spare), which the slot holds.
// - swapped: after SwappedOut. An exchange put the file under `home` and the
//   file it replaces under this one's name; a stop exchanges them back
//   before it removes the file.
// Renamed (the file stands in its place) lets the slot go and closes the
// descriptors, removing nothing. In every state but empty, a stop removes
// the file under each name it has, and so does Discard; a name that holds
// another file by now is left to it.
class TemporaryFile {
 public:
  TemporaryFile() = default;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() { Discard(); }

  // Creates the file for the text `contents` with `mode` (the umask and the
  // folder's default ACL then decide, as for any new file). False with
  // errno set when no file could be made; path() then names the pattern,
  // for the message.
  bool Create(const FolderRef& folder, mode_t mode, const std::string& contents,
              TemporaryLedger* ledger);

  int fd() const { return fd_; }
  const std::string& name() const { return name_; }
  std::string path() const { return folder_ ? folder_->At(name_) : name_; }

  // Closes the descriptor written through; false with errno set when the
  // close reports an error (a late write failure on some file systems). The
  // lock stays, on a second descriptor of the file, until it is renamed or
  // removed.
  bool Close();

  // Whether `st` is this file (device and inode).
  bool Is(const struct stat& st) const { return st.st_ino == inode_ && st.st_dev == device_; }

  // An exchange put this file under `home` and the file it replaces under
  // this one's name: until Renamed or Discard, a stop exchanges them back.
  void SwappedOut(const std::string& home);

  // The name no longer holds a file of this run to remove: the new file
  // stands under the name it replaced (or, after a swap that could not be
  // undone, the other file stands under this one).
  void Renamed();

  // Closes and removes the file, under each name it has, if it is still
  // there; a name that holds another file by now is left to it.
  void Discard();

 private:
  int CreateUnnamed(mode_t mode, const std::string& fingerprint);
  int CreateNamed(mode_t mode, const std::string& fingerprint);
  int NameAfterInode(const std::string& fingerprint);
  int RemoveOwn(const std::string& name) const;
  bool TakeSlot();
  void NameSlot(int n);
  void Release();
  void CloseAll();

  FolderRef folder_;
  TemporaryLedger* ledger_ = nullptr;
  int fd_ = -1;    // written through, until Close
  int lock_ = -1;  // holds the lock from Close on
  int slot_ = -1;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  std::string names_[2];  // the provisional name, the file's own
  bool holds_[2] = {};    // which of them the file has
  std::string name_;
};

// ---------------------------------------------------------------------------
// Reads and their origins (platform_posix_reads.cpp).

// Platform::OpenRead (rules files leased where `leases`) and OpenAppend.
IoResult OpenForReading(FolderWalk& walk, bool leases, const std::string& path,
                        std::unique_ptr<InputFile>* file, ReadFor purpose);
IoResult OpenForAppending(FolderWalk& walk, const std::string& path,
                          std::unique_ptr<AppendFile>* file);

// The file a read found: the folder it stands in, held open, and its name
// there. A file read for a rewrite keeps its whole text as read, and its
// read descriptor (with the lease on it, where there is one) until its
// replacement is done; the new file a replacement made keeps its text, too.
class PosixOrigin : public FileOrigin {
 public:
  PosixOrigin(FolderRef where, std::string called, const struct stat& st)
      : folder(std::move(where)), name(std::move(called)) {
    identity = IdentityOf(st);
    size = static_cast<uint64_t>(st.st_size);
    mtime = MtimeOf(st);
  }
  // Closing the descriptor ends the lease: a writer that waits for it goes on.
  void Release() const override {
    held.reset(-1);
    leased = false;
  }
  FolderRef folder;
  std::string name;
  bool keepsText = false;  // `text` is the whole text the file held
  std::string text;
  mutable Descriptor held;      // the file itself, open for reading; -1 once let go
  mutable bool leased = false;  // with a read lease on it
};

// Takes a read lease on the read descriptor of a rules file, where the
// system gives one: refused because the file is open for writing (EAGAIN),
// the file is in use. Any other refusal (a file system without leases,
// leases switched off, a non-root run on another user's file) leaves the
// read without one, and nothing is said: the comparison of the text still
// stands.
IoResult TakeLease(int fd, bool* leased);

// Whether another program has opened (or truncated) the file since the
// lease on `fd` was taken: the break waits for the lease to be let go.
bool LeaseBroken(int fd);

// ---------------------------------------------------------------------------
// The replacement of one file and its checks (platform_posix_replace.cpp).

// The first test of whether `st` is what an origin stands for: a regular
// file of the size and time it had; its text is compared after, and a file
// with another identity may pass (an overlay file system's copy of a file,
// or a copy put in its place, that hold the very text). An origin that
// keeps no text (a read only to look, which nothing replaces, or a new file
// whose text could not be kept) proves nothing.
bool LooksUnchanged(const struct stat& st, const FileOrigin& origin);

// Whether the file open at `fd` holds `text` and nothing more, read from its
// start: from the page cache, for a file read a moment ago.
bool HoldsText(int fd, const std::string& text);

// A file replacement under way: the file to be replaced and the
// temporary file that is to take its place.
struct Replacement {
  std::string shown;  // the path as given, for messages
  Place place;        // where the file stands, links followed
  struct stat st {};  // the file as it is, when it exists
  bool exists = false;
  std::shared_ptr<const FileOrigin> read;        // the file as it was read, if it was
  const PosixOrigin* own = nullptr;              // `read`, where it is this platform's
  TemporaryFile temp;                            // removed with the replacement unless renamed
  std::shared_ptr<const FileOrigin> replacedBy;  // the new file, once it is written
  int timeError = kDosOk;                        // the new file could not get the time asked for
  // A file found under the name in place of the one read (or after that
  // was let go), opened to compare its text, and leased meanwhile.
  Descriptor found;
  bool foundLeased = false;
  // The exchange put the new file in place, and the file that was read
  // stands under the temporary file's name until it is settled.
  bool swappedOut = false;
};

// What a look at the name finds where the file read should stand.
enum class Found { TheFileRead, Changed, InUse };

// The refusal of a replacement for what the look found.
IoResult Refusal(Found found);

// Flushes a folder's entries (a rename in it) to disk, so that the new name
// survives a crash: 0, or the errno of the failure. A file system that cannot
// flush a folder at all (EINVAL) keeps its names without being asked.
int SyncFolder(const Folder& folder);

// The failure of a folder that could not be flushed after a rename in it
// (the new file stands in its place: ReplaceResult::FailedInPlace).
IoResult Unflushed(const Folder& folder, int err);

// The replacement is done: the file read, and any file opened to compare
// with it, are let go.
void LetGo(Replacement* r);

// ---------------------------------------------------------------------------
// Replacers (platform_posix_replace.cpp; the exchange in
// platform_posix_exchange.cpp, groups in platform_posix_groups.cpp).

// Puts new texts in their files' places (Platform::ReplaceFile and
// ReplaceFiles), with the hooks and the ways of MakePosixPlatform.
class Replacer {
 public:
  Replacer(FolderWalk& walk, BeforeReplaceHook beforeReplace, SwapMethod method,
           BeforeReplaceHook afterExchange, bool leases)
      : walk_(walk),
        beforeReplace_(std::move(beforeReplace)),
        afterExchange_(std::move(afterExchange)),
        method_(method),
        leases_(leases) {}

  // Whether rules files are read with a lease where the system has them.
  bool leases() const { return leases_; }

  // Seeds the random part of the temporary files' names (FirstRandomState).
  void SeedNames() { temporaries_.random = FirstRandomState(); }

  ReplaceResult ReplaceFile(const std::string& path, const std::string& contents,
                            const FileTime* modifiedTime,
                            std::shared_ptr<const FileOrigin>* origin);
  void ReplaceFiles(std::vector<FileReplacement>* group, std::vector<ReplaceResult>* results,
                    const ReplacedCall& replaced);
  size_t ReplaceGroupCapacity() const;
  // The temporary files that could not be removed, each told once.
  std::vector<TemporaryNote> TakeUnremoved();

 private:
  IoResult PrepareReplacement(const std::string& path, Replacement* r);
  IoResult WriteTemporary(Replacement* r, const std::string& contents, const FileTime* modifiedTime,
                          bool flush);
  IoResult MoveIntoPlace(Replacement* r);
  bool Exchanges() const;
  IoResult Exchange(Replacement* r, bool* done);
  IoResult Settle(Replacement* r);
  void FinishPart(std::vector<FileReplacement>* group, std::vector<ReplaceResult>* results,
                  std::vector<std::unique_ptr<Replacement>>* staged, size_t from, size_t to,
                  const ReplacedCall& replaced);
  Found LookAt(Replacement* r, const char* name) const;

  FolderWalk& walk_;
  BeforeReplaceHook beforeReplace_;
  BeforeReplaceHook afterExchange_;
  SwapMethod method_;
  const bool leases_;  // rules files are read with a lease where the system has them
  // The random part of the temporary files' names, and the files the run
  // could not remove.
  TemporaryLedger temporaries_;
};

// ---------------------------------------------------------------------------
// Listings (platform_posix_listing.cpp).

// Platform::ListDirectory and Platform::RemoveStaleTemporaries, handed
// *entries and *notes empty and a dir without a NUL (WithPlatformRules).
IoResult ListFolder(FolderWalk& walk, const std::string& dir, std::vector<DirEntry>* entries);
IoResult RemoveStaleTemporariesIn(FolderWalk& walk, const std::string& dir,
                                  std::vector<TemporaryNote>* notes);

// ---------------------------------------------------------------------------
// The run lock (platform_posix_lock.cpp).

// Platform::LockRunFolder, handed *lock empty (WithPlatformRules).
IoResult LockRulesFolder(FolderWalk& walk, const std::string& dir, int waitSeconds,
                         const std::function<void()>& waiting, std::unique_ptr<RunLock>* lock);

}  // namespace tagmend::posix
