// The one seam between TAGMEND and the operating system. Everything that
// touches a file, the clock, the terminal or the process environment goes
// through a Platform; the POSIX and Windows implementations live in their own
// files, and tests wrap the real one to fix the clock, capture the screen or
// inject a single failure.
//
// Paths handed to a Platform are the program's own texts (CP437 bytes, DOS
// style); the implementation converts separators at the system call.
// No exception crosses this seam: every call that can fail returns an IoResult
// holding the DOS error code. A path that holds a NUL byte names no file:
// every call on it fails with code 3 (the system would end the path at the
// NUL and so reach the file named by the part before it).
#pragma once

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
  kDosDiskFull = 39,
};

struct IoResult {
  int code = kDosOk;   // DOS error code, 0 on success
  std::string reason;  // the system's own wording, for messages that quote it
  // A replacement that failed only once the new file stood in its place:
  // its folder could not be flushed to disk, so a crash may yet bring the
  // old file back. The file is new; the failure is still to be reported.
  bool replaced = false;
  bool ok() const { return code == kDosOk; }
  // The new file is in its place (perhaps not yet safely on disk).
  bool standsReplaced() const { return ok() || replaced; }
  static IoResult Ok() { return {}; }
  static IoResult Fail(int dosCode, std::string why) { return {dosCode, std::move(why)}; }
};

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

// What setting a file's time did: the open and the set are reported apart.
struct StampResult {
  int openError = kDosOk;  // the file could not be opened for writing
  int setError = kDosOk;   // the time could not be set
};

// A regular file opened for reading from its start.
class InputFile {
 public:
  virtual ~InputFile() = default;
  // Reads up to `capacity` bytes; *got is 0 at the end of the file.
  virtual IoResult Read(char* buffer, size_t capacity, size_t* got) = 0;
};

// One file of a group handed to ReplaceFiles: as the arguments of one
// ReplaceFile with a modification time.
struct FileReplacement {
  std::string path;
  std::string contents;
  FileTime modifiedTime;
};

// Told of each file of a group, in the group's order, as soon as it stands
// replaced or has failed: the index in the group and what became of it.
using ReplacedCall = std::function<void(size_t index, const IoResult& result)>;

// A file opened for appending; every Append is one write.
class AppendFile {
 public:
  virtual ~AppendFile() = default;
  virtual IoResult Append(const std::string& bytes) = 0;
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
  virtual IoResult ListDirectory(const std::string& dir, std::vector<DirEntry>* entries) = 0;
  // Opens a regular file for reading; never blocks (a FIFO is refused with
  // code 5, like a folder).
  virtual IoResult OpenRead(const std::string& path, std::unique_ptr<InputFile>* file) = 0;
  // The whole file, through OpenRead.
  virtual IoResult ReadFile(const std::string& path, std::string* contents);
  // Replaces (or creates) the file whole and crash-safely: a reader sees the
  // old content or the new, never a part. Keeps permission bits, owner and
  // group, and extended attributes where the system allows; follows a
  // symbolic link; refuses a read-only file, a folder or any other file that
  // is not regular with code 5. A stopping signal (SIGINT, SIGTERM, SIGHUP)
  // removes the temporary file before the process ends. With a
  // `modifiedTime`, the new file carries that time from the moment it
  // replaces the old one, so no crash can leave new text with a new time.
  // When the folder cannot be flushed to disk after the rename, the result
  // is that failure with `replaced` set.
  virtual IoResult ReplaceFile(const std::string& path, const std::string& contents,
                               const FileTime* modifiedTime) = 0;
  // Replaces the files of a group as ReplaceFile replaces each one, every
  // file on its own ((*results)[i] tells what became of group[i]; one that
  // fails leaves the others to be done), but with their trips to the disk
  // shared: where the system allows, all new texts are written and flushed
  // first, then renamed over their originals in the order given, then each
  // folder is flushed once. A crash at any moment leaves every file old or
  // new, and no failure leaves a temporary file. `replaced`, when set, is
  // told of each file once it is done, so that what is shown of a file
  // follows its replacement at once. A folder that cannot be flushed after
  // that turns the results of the files replaced in it into its failure
  // with `replaced` set, once they have been told.
  virtual void ReplaceFiles(const std::vector<FileReplacement>& group,
                            std::vector<IoResult>* results, const ReplacedCall& replaced) = 0;
  // Opens (or creates) a regular file for appending; never blocks.
  virtual IoResult OpenAppend(const std::string& path, std::unique_ptr<AppendFile>* file) = 0;
  virtual StampResult SetModifiedTime(const std::string& path, const FileTime& t) = 0;
  // Removes from `dir` the temporary files of earlier runs whose process no
  // longer runs (left by a kill or a power loss); their names go to *removed.
  virtual IoResult RemoveStaleTemporaries(const std::string& dir,
                                          std::vector<std::string>* removed) = 0;
};

class Platform;

// ReplaceFiles done as one ReplaceFile after the other.
void ReplaceFilesOneByOne(Platform& platform, const std::vector<FileReplacement>& group,
                          std::vector<IoResult>* results, const ReplacedCall& replaced);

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
  IoResult OpenRead(const std::string& path, std::unique_ptr<InputFile>* file) override {
    return target_.OpenRead(path, file);
  }
  IoResult ReplaceFile(const std::string& path, const std::string& contents,
                       const FileTime* modifiedTime) override {
    return target_.ReplaceFile(path, contents, modifiedTime);
  }
  // One by one through ReplaceFile, so that a test that changes ReplaceFile
  // changes every replacement.
  void ReplaceFiles(const std::vector<FileReplacement>& group, std::vector<IoResult>* results,
                    const ReplacedCall& replaced) override {
    ReplaceFilesOneByOne(*this, group, results, replaced);
  }
  IoResult OpenAppend(const std::string& path, std::unique_ptr<AppendFile>* file) override {
    return target_.OpenAppend(path, file);
  }
  StampResult SetModifiedTime(const std::string& path, const FileTime& t) override {
    return target_.SetModifiedTime(path, t);
  }
  IoResult RemoveStaleTemporaries(const std::string& dir,
                                  std::vector<std::string>* removed) override {
    return target_.RemoveStaleTemporaries(dir, removed);
  }

 private:
  Platform& target_;
};

// The platform of the system the program was built for.
std::unique_ptr<Platform> MakeSystemPlatform(int argc, char** argv);

// Wraps a system's platform so that a call on a path holding a NUL byte
// fails with code 3 before it reaches the system.
std::unique_ptr<Platform> RefuseNulPaths(std::unique_ptr<Platform> system);

// Splits "dir\name" or "dir/name" at the last separator: the folder part
// ("." when there is none) and the name part.
void SplitPath(const std::string& path, std::string* dir, std::string* name);

// Looks up a fixed DOS name (for example "rules\FIDOGER.BBS") case-insensitively
// in its folder. Sets *found when a regular file matches and returns the path
// to use: the matching entry's own name (the exact spelling wins, otherwise
// the byte-wise smallest), or the upper-case name when nothing matches.
// When the folder cannot be listed for another reason than its absence,
// *listing (if given) holds that failure; the file then counts as missing.
std::string ResolveFixedName(Platform& platform, const std::string& path, bool* found,
                             IoResult* listing = nullptr);

}  // namespace tagmend
