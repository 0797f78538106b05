// A whole Platform held in memory, for tests and fuzz targets: a tree of
// folders and files (contents, modification time, a read-only flag), a fixed
// clock, fixed process surroundings, and the screen and standard error
// captured. Nothing touches the real system and every call is deterministic.
//
// Paths are the program's own DOS-style texts: "\" and "/" both separate,
// "." and empty parts name the folder they stand in, ".." its parent. The
// current folder is the root of the tree and always exists; a path that
// starts with a separator names a second tree ("/" is a folder of its own,
// created with the first thing put below it). Names are case-sensitive, as
// on POSIX; the program's case-insensitive lookup of its fixed names works
// through ListDirectory as it does on a real system. The rules of every
// platform (WithPlatformRules: a path that holds a NUL byte fails with code
// 3, what a call hands back starts empty) hold here as on the system
// platform, ahead of MemorySystem; the calls that build the tree end a path
// at its first NUL.
//
// Failures follow the POSIX platform's DOS codes: 2 for a file missing in an
// existing folder, 3 for a missing folder (or a file used as one), 5 for a
// folder, a special entry or a read-only file where a file is written.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace tagmend::testing {

struct MemoryFile {
  std::string contents;
  FileTime mtime;
  bool readOnly = false;
  // Which file it is: a new number for every file put in place (a rename
  // over the old one gives a new file), kept by appends and time changes.
  uint64_t inode = 0;
};

// The in-memory system; tests use it as MemoryPlatform, with the rules of
// every platform ahead of it.
class MemorySystem : public Platform {
 public:
  MemorySystem() = default;

  // Process surroundings. The clock is fixed: Now() is `clock`, and a file
  // written without a given time gets `clock` as its time (file times are
  // read as UTC, so ToLocalTime(ClockTime()) is `clock` again).
  std::vector<std::string> arguments;
  bool utf8 = false;
  bool stdoutTerminal = false;
  bool stderrTerminal = false;
  bool stdoutBroken = false;  // WriteStdout and FlushStdout fail, as on a closed pipe
  std::map<std::string, std::string> env;
  LocalTime clock{2026, 12, 22, 14, 3, 27, 0};
  std::string screen;  // everything written to standard output
  std::string errors;  // everything written to standard error
  // Temporary files that a run at work holds (by its lock), by path in any
  // spelling: a sweep leaves them.
  std::set<std::string> heldTemporaries;
  // The name FullPath gives the current folder (the root of the tree).
  std::string currentFolder = "/spool/fido";
  // When not 0, a read hands out at most this many bytes, as a pipe or a
  // slow disk may, so that line ends and byte order marks fall across reads.
  size_t readPiece = 0;

  // Failures to inject, by path (in any of its spellings): the DOS code a
  // listing, a read (open) or a replacement of that path fails with.
  void FailListing(const std::string& dir, int code);
  void FailRead(const std::string& path, int code);
  void FailReplace(const std::string& path, int code);

  // The tree. Adding creates every missing parent folder.
  void AddFolder(const std::string& path);
  void AddFile(const std::string& path, const std::string& contents, FileTime mtime = FileTime(),
               bool readOnly = false);
  // An entry that is neither file nor folder (a FIFO, a socket, a dangling link).
  void AddSpecial(const std::string& path);
  void Remove(const std::string& path);
  void SetReadOnly(const std::string& path, bool readOnly);
  // Gives a file another name; it stays the same file (its inode).
  void Rename(const std::string& from, const std::string& to);

  bool HasFile(const std::string& path) const;
  bool HasFolder(const std::string& path) const;
  // The file, or nullptr when there is none.
  const MemoryFile* File(const std::string& path) const;
  // Its contents, "" when there is no such file.
  std::string Contents(const std::string& path) const;

  // Every file, keyed by its path in the one form: parts joined by "/",
  // "" for the current folder, a leading "/" for the second tree.
  const std::map<std::string, MemoryFile>& files() const { return files_; }
  const std::set<std::string>& folders() const { return folders_; }
  const std::set<std::string>& specials() const { return specials_; }

  // The run lock. A lock taken from this platform holds its folder until it
  // is destroyed; a second one of that folder then finds it held, calls its
  // `waiting`, then `whileLockWaited` (if set: a test may end the other run
  // there, by destroying its lock), and is taken if the folder is free by
  // then, otherwise it fails with code 33. lockWaits: the wait, in seconds,
  // of every call, in order.
  std::function<void()> whileLockWaited;
  std::vector<int> lockWaits;
  bool RunLockHeld(const std::string& dir) const {
    return lockedFolders_.count(Canonical(dir)) > 0;
  }

  // What the run did: each replacement and append that succeeded, in order,
  // by path in the one form.
  std::vector<std::string> replaced;
  std::vector<std::pair<std::string, std::string>> appends;  // (path, bytes)

  // The one form of a path (see files()).
  static std::string Canonical(const std::string& path);
  // `clock` as a file time.
  FileTime ClockTime() const;

  // Platform.
  std::vector<std::string> Arguments() override { return arguments; }
  bool LocaleIsUtf8() override { return utf8; }
  std::string GetEnv(const std::string& name) override;
  bool StdoutIsTerminal() override { return stdoutTerminal; }
  bool StderrIsTerminal() override { return stderrTerminal; }
  bool WriteStdout(const std::string& bytes) override;
  void WriteStderr(const std::string& bytes) override { errors += bytes; }
  bool FlushStdout() override { return !stdoutBroken; }
  LocalTime Now() override { return clock; }
  LocalTime ToLocalTime(const FileTime& t) override;
  // The listing comes in reverse name order, so that a caller that forgets
  // to sort shows it.
  bool ListingInSearchOrder() override { return false; }
  IoResult ListDirectory(const std::string& dir, std::vector<DirEntry>* entries) override;
  using Platform::OpenRead;
  IoResult OpenRead(const std::string& path, std::unique_ptr<InputFile>* file,
                    ReadFor purpose) override;
  // A file that was read (with its origin) is replaced only while its path
  // holds it unchanged: the same file, contents and time.
  using Platform::ReplaceFile;
  ReplaceResult ReplaceFile(const std::string& path, const std::string& contents,
                            const FileTime* modifiedTime,
                            std::shared_ptr<const FileOrigin>* origin) override;
  // A group goes one by one: in memory there is no trip to a disk to share.
  void ReplaceFiles(std::vector<FileReplacement>* group, std::vector<ReplaceResult>* results,
                    const ReplacedCall& told) override {
    ReplaceFilesOneByOne(*this, group, results, told);
  }
  IoResult OpenAppend(const std::string& path, std::unique_ptr<AppendFile>* file) override;
  // A file ".tagmend-i<inode>-<16 hex digits>" is removed when it is that
  // file, and left otherwise (in memory no exchange swaps a file out); an
  // empty ".tagmend-n-..." is removed; a name of an earlier version's
  // (".tagmend-<pid>-" and six characters) is left. Files held are passed by.
  IoResult RemoveStaleTemporaries(const std::string& dir,
                                  std::vector<TemporaryNote>* notes) override;
  IoResult LockRunFolder(const std::string& dir, int waitSeconds,
                         const std::function<void()>& waiting,
                         std::unique_ptr<RunLock>* lock) override;
  // As on POSIX: "/" for "\", a relative path after currentFolder.
  std::string FullPath(const std::string& path) override;

 private:
  class Appender;
  class HeldLock;
  enum class Kind { None, File, Folder, Special };

  Kind KindOf(const std::string& canonical) const;
  // The code for a path that names nothing: 2 when its folder exists, else 3.
  int MissingCode(const std::string& canonical) const;
  // Where a file may be written: 0, or the code of why not.
  int WritableCode(const std::string& path, const std::string& canonical) const;
  static int Injected(const std::map<std::string, int>& failures, const std::string& canonical);

  std::map<std::string, MemoryFile> files_;
  std::set<std::string> folders_;
  std::set<std::string> specials_;
  std::map<std::string, int> listingFailures_;
  std::map<std::string, int> readFailures_;
  std::map<std::string, int> replaceFailures_;
  std::set<std::string> lockedFolders_;
  uint64_t lastInode_ = 0;
};

using MemoryPlatform = WithPlatformRules<MemorySystem>;

}  // namespace tagmend::testing
