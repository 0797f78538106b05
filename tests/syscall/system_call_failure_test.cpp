// The system platform with one system call failing underneath it: each step
// of a crash-safe replacement (temporary file, write, flush, mode, time,
// close, rename), the time restore, the reads, the folder listing and the
// log. The platform must hand back the DOS code of the failure and leave
// every file as it was, with no temporary file behind. Whole FILE runs, whose
// rules files are replaced as one group, meet a failing flush of each file
// and of each folder: every file ends old or new, and the run says which.
//
// The calls are interposed in this test program only: its own definitions of
// the C library functions take the place of the library's, pass through to
// them, and fail once when a test arms them.
#undef _FORTIFY_SOURCE  // the library's inline wrappers would stand in the way
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/run_driver.h"
#include "platform/platform.h"
#include "support/files.h"
#include "support/split.h"
#include "support/status_lines.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace {

// What the interposed functions are to do. A C library function replaced
// by the program has no other place to find a test's wish than this one
// state of the test program.
struct ArmedFault {
  const char* call = nullptr;  // the function that fails
  int error = 0;               // with this errno
  // When set, only a call on a name that starts with it fails (the last
  // part of a path); for a call on a descriptor, only one opened under such
  // a name.
  const char* name = nullptr;
  int fired = 0;              // how often it failed
  int passes = 0;             // calls of it that go through first
  int times = 1;              // how often it fails, then (0: it is only counted)
  int seen = 0;               // how often it was called (on the name) since it was armed
  std::set<int> opened;       // descriptors opened under the name
  bool blockingRead = false;  // a read saw a descriptor that would wait
};

ArmedFault& Armed() {
  static ArmedFault fault;
  return fault;
}

// A fault armed for as long as this lives: the calls made meanwhile meet
// it, and every way out of the scope (its end, a failed assertion, an
// exception) disarms it. Disarm ends it before that and tells what it saw.
class ScopedFault {
 public:
  // `call` fails with `error`; with a `name`, only on that name (see
  // ArmedFault::name).
  explicit ScopedFault(const char* call, int error = 0, const char* name = nullptr) {
    Armed() = ArmedFault();
    Armed().call = call;
    Armed().error = error;
    Armed().name = name;
  }
  ~ScopedFault() { Armed() = ArmedFault(); }
  ScopedFault(const ScopedFault&) = delete;
  ScopedFault& operator=(const ScopedFault&) = delete;

  // The first `count` calls go through.
  ScopedFault& Passes(int count) {
    Armed().passes = count;
    return *this;
  }
  // Then `count` calls fail (0: the calls are only counted).
  ScopedFault& Times(int count) {
    Armed().times = count;
    return *this;
  }
  // Disarms the fault now: what it saw until then.
  ArmedFault Disarm() {
    ArmedFault seen = std::move(Armed());
    Armed() = ArmedFault();
    return seen;
  }
};

bool NameMatches(const char* path) {
  const ArmedFault& fault = Armed();
  if (fault.name == nullptr) return true;
  if (path == nullptr) return false;
  const char* slash = std::strrchr(path, '/');
  const char* base = slash != nullptr ? slash + 1 : path;
  return std::strncmp(base, fault.name, std::strlen(fault.name)) == 0;
}

// Fails this call when it is the armed one and `matches` the armed name.
bool Fire(const char* call, bool matches) {
  ArmedFault& fault = Armed();
  if (fault.call == nullptr || std::strcmp(fault.call, call) != 0 || !matches) return false;
  ++fault.seen;
  if (fault.fired >= fault.times) return false;
  if (fault.passes > 0) {
    --fault.passes;
    return false;
  }
  ++fault.fired;
  errno = fault.error;
  return true;
}

bool Fire(const char* call, const char* path) {
  return Fire(call, NameMatches(path));
}

bool FireOnDescriptor(const char* call, int fd) {
  const ArmedFault& fault = Armed();
  return Fire(call, fault.name == nullptr || fault.opened.count(fd) != 0);
}

void NoteOpened(const char* path, int fd) {
  if (fd >= 0 && Armed().name != nullptr && NameMatches(path)) Armed().opened.insert(fd);
}

// The flush of a folder (after a rename in it) counts apart from the flush
// of a file.
const char* FsyncCall(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) ? "fsync folder" : "fsync";
}

template <typename F>
F Real(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

ssize_t write(int fd, const void* bytes, size_t count) {
  static auto real = Real<ssize_t (*)(int, const void*, size_t)>("write");
  if (FireOnDescriptor("write", fd)) return -1;
  return real(fd, bytes, count);
}

// "read-would-block": the read of a file that has nothing to give yet, as
// /proc/kmsg: on a non-blocking descriptor it fails with EAGAIN, on a
// blocking one it would wait for ever (noted, and failed, so that the test
// ends).
ssize_t read(int fd, void* bytes, size_t count) {
  static auto real = Real<ssize_t (*)(int, void*, size_t)>("read");
  if (FireOnDescriptor("read-would-block", fd)) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_NONBLOCK) == 0) Armed().blockingRead = true;
    errno = EAGAIN;
    return -1;
  }
  if (FireOnDescriptor("read", fd)) return -1;
  return real(fd, bytes, count);
}

// The program is built with fortified C library functions: a read into a
// buffer whose size the compiler knows at run time goes to __read_chk, which
// ends the program when the count exceeds the buffer, as the library's does.
ssize_t __read_chk(int fd, void* bytes, size_t count, size_t size) {
  if (count > size) std::abort();
  return read(fd, bytes, count);
}

int fsync(int fd) {
  static auto real = Real<int (*)(int)>("fsync");
  if (FireOnDescriptor(FsyncCall(fd), fd)) return -1;
  return real(fd);
}

int fchmod(int fd, mode_t mode) __THROW {
  static auto real = Real<int (*)(int, mode_t)>("fchmod");
  if (FireOnDescriptor("fchmod", fd)) return -1;
  return real(fd, mode);
}

int futimens(int fd, const struct timespec times[2]) __THROW {
  static auto real = Real<int (*)(int, const struct timespec*)>("futimens");
  if (FireOnDescriptor("futimens", fd)) return -1;
  return real(fd, times);
}

// A close that reports a failure (a delayed write error) has still closed.
int close(int fd) {
  static auto real = Real<int (*)(int)>("close");
  const int result = real(fd);
  if (FireOnDescriptor("close", fd)) return -1;
  return result;
}

int renameat(int fromFolder, const char* from, int toFolder, const char* to) __THROW {
  static auto real = Real<int (*)(int, const char*, int, const char*)>("renameat");
  if (Fire("renameat", to)) return -1;
  return real(fromFolder, from, toFolder, to);
}

int renameat2(int fromFolder, const char* from, int toFolder, const char* to,
              unsigned int flags) __THROW {
  static auto real = Real<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
  if (Fire("renameat2", to)) return -1;
  return real(fromFolder, from, toFolder, to, flags);
}

int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) __THROW {
  static auto real = Real<int (*)(int, const char*, int, const char*, int)>("linkat");
  if (Fire("linkat", to)) return -1;
  return real(fromFolder, from, toFolder, to, flags);
}

int openat(int folder, const char* path, int flags, ...) {
  static auto real = Real<int (*)(int, const char*, int, ...)>("openat");
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  if (Fire("openat", path)) return -1;
  const int fd = real(folder, path, flags, mode);
  NoteOpened(path, fd);
  return fd;
}

// A fortified openat without a mode argument (and flags not known at compile
// time) goes to __openat_2.
int __openat_2(int folder, const char* path, int flags) {
  return openat(folder, path, flags);
}

DIR* opendir(const char* path) {
  static auto real = Real<DIR* (*)(const char*)>("opendir");
  if (Fire("opendir", path)) return nullptr;
  return real(path);
}

struct dirent* readdir(DIR* folder) {
  static auto real = Real<struct dirent* (*)(DIR*)>("readdir");
  if (Fire("readdir", true)) return nullptr;
  return real(folder);
}

// "setlease": the read lease of a rules file's read descriptor is refused.
int fcntl(int fd, int command, ...) {
  static auto real = Real<int (*)(int, int, ...)>("fcntl");
  va_list args;
  va_start(args, command);
  void* argument = va_arg(args, void*);
  va_end(args);
#ifdef F_SETLEASE
  if (command == F_SETLEASE && FireOnDescriptor("setlease", fd)) return -1;
#endif
  return real(fd, command, argument);
}

int fstatat(int folder, const char* name, struct stat* st, int flags) __THROW {
  static auto real = Real<int (*)(int, const char*, struct stat*, int)>("fstatat");
  if (Fire("fstatat", true)) return -1;
  return real(folder, name, st, flags);
}

}  // extern "C"

namespace tagmend::testing {
namespace {

// ReplaceRead: the replacement of a file that was read, with its origin.
enum class Operation { Replace, ReplaceRead, ReadFile, ListFolder, OpenLog };

struct SyscallCase {
  const char* name;
  friend void PrintTo(const SyscallCase& c, std::ostream* os) { *os << c.name; }
  Operation operation;
  const char* call;
  const char* at;  // the name the call fails on (see ArmedFault), or any
  int error;
  int code;  // the DOS code the platform reports
};

// The file at `path` read whole, as a run reads a rules file for its
// rewrite; its origin, for a replacement.
std::shared_ptr<const FileOrigin> ReadWhole(Platform& platform, const std::string& path) {
  std::unique_ptr<InputFile> file;
  if (!platform.OpenRead(path, &file, ReadFor::Rewrite).ok()) return nullptr;
  char buffer[4096];
  size_t got = 0;
  while (file->Read(buffer, sizeof buffer, &got).ok() && got > 0) {
  }
  return file->origin();
}

struct Seen {
  std::vector<std::string> names;
  std::string bytes;
  struct stat st {};
};

Seen Look(const TempDir& dir) {
  Seen seen;
  DIR* d = ::opendir(dir.path().c_str());
  while (d != nullptr) {
    struct dirent* e = ::readdir(d);
    if (e == nullptr) break;
    const std::string name = e->d_name;
    if (name != "." && name != "..") seen.names.push_back(name);
  }
  if (d != nullptr) ::closedir(d);
  seen.bytes = ReadWholeFile(dir.At("FOO.RUL"));
  ::stat(dir.At("FOO.RUL").c_str(), &seen.st);
  return seen;
}

class SystemCallFailureTest : public ::testing::TestWithParam<SyscallCase> {};

TEST_P(SystemCallFailureTest, ReportsTheDosCodeAndChangesNothing) {
  const SyscallCase& c = GetParam();
  Platform& platform = SystemPlatform();
  TempDir dir;
  const std::string path = dir.At("FOO.RUL");
  dir.Write("FOO.RUL", "Area        : FIDO.GER\r\nThe old text.\r\n");
  const FileTime old{1000000000, 123456789};
  ASSERT_TRUE(SetExactMtime(path, old));
  const Seen before = Look(dir);
  std::unique_ptr<AppendFile> log;
  std::shared_ptr<const FileOrigin> origin =
      c.operation == Operation::ReplaceRead ? ReadWhole(platform, path) : nullptr;

  ScopedFault fault(c.call, c.error, c.at);
  int code = -1;
  const FileTime kept{1000000000, 123456789};
  switch (c.operation) {
    case Operation::Replace:
      code = platform.ReplaceFile(path, "The new text, longer than the old.\r\n", &kept).code;
      break;
    case Operation::ReplaceRead:
      EXPECT_NE(origin, nullptr);
      code =
          platform.ReplaceFile(path, "The new text, longer than the old.\r\n", &kept, &origin).code;
      break;
    case Operation::ReadFile: {
      std::string contents;
      code = platform.ReadFile(path, &contents).code;
      break;
    }
    case Operation::ListFolder: {
      std::vector<DirEntry> entries;
      code = platform.ListDirectory(dir.path(), &entries).code;
      EXPECT_TRUE(entries.empty());
      break;
    }
    case Operation::OpenLog:
      code = platform.OpenAppend(path, &log).code;
      break;
  }
  const int fired = fault.Disarm().fired;
  log.reset();

  EXPECT_EQ(fired, 1) << c.call << " was never called";
  EXPECT_EQ(code, c.code);
  const Seen after = Look(dir);
  EXPECT_EQ(after.names, before.names);  // no temporary file left
  EXPECT_EQ(after.bytes, before.bytes);
  EXPECT_EQ(after.st.st_mtim.tv_sec, before.st.st_mtim.tv_sec);
  EXPECT_EQ(after.st.st_mtim.tv_nsec, before.st.st_mtim.tv_nsec);
  EXPECT_EQ(after.st.st_mode, before.st.st_mode);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, SystemCallFailureTest,
    ::testing::Values(
        // The folder of the file cannot be opened.
        SyscallCase{"FolderTooManyOpen", Operation::Replace, "openat", "tagmend-test-", EMFILE, 4},
        SyscallCase{"FolderRefused", Operation::Replace, "openat", "tagmend-test-", EACCES, 5},
        // The temporary file cannot be made (Linux makes it without a name,
        // in the folder ".", and then links it).
        SyscallCase{"TemporaryRefused", Operation::Replace, "openat", ".", EACCES, 5},
        SyscallCase{"TemporaryNoRoom", Operation::Replace, "openat", ".", ENOSPC, 39},
        SyscallCase{"TemporaryTooManyOpen", Operation::Replace, "openat", ".", EMFILE, 4},
        // The new text cannot be written.
        SyscallCase{"WriteDiskFull", Operation::Replace, "write", nullptr, ENOSPC, 39},
        SyscallCase{"WriteOverQuota", Operation::Replace, "write", nullptr, EDQUOT, 39},
        SyscallCase{"WriteOverSizeLimit", Operation::Replace, "write", nullptr, EFBIG, 39},
        SyscallCase{"WriteDeviceError", Operation::Replace, "write", nullptr, EIO, 31},
        // It cannot be flushed to disk.
        SyscallCase{"FlushDeviceError", Operation::Replace, "fsync", nullptr, EIO, 31},
        SyscallCase{"FlushDiskFull", Operation::Replace, "fsync", nullptr, ENOSPC, 39},
        // It cannot get the original's mode (for its time see SystemCallFailureTimeTest).
        SyscallCase{"ModeRefused", Operation::Replace, "fchmod", nullptr, EPERM, 5},
        // Its close reports a late write error.
        SyscallCase{"CloseDeviceError", Operation::Replace, "close", ".", EIO, 31},
        SyscallCase{"CloseOverQuota", Operation::Replace, "close", ".", EDQUOT, 39},
        // It cannot take the original's place.
        SyscallCase{"RenameAcrossDevices", Operation::Replace, "renameat", nullptr, EXDEV, 31},
        SyscallCase{"RenameRefused", Operation::Replace, "renameat", nullptr, EACCES, 5},
        SyscallCase{"RenameReadOnlySystem", Operation::Replace, "renameat", nullptr, EROFS, 5},
        SyscallCase{"RenameBusy", Operation::Replace, "renameat", nullptr, EBUSY, 31},
        // A file that was read: the exchange with it fails.
        SyscallCase{"ExchangeAcrossDevices", Operation::ReplaceRead, "renameat2", "FOO.RUL", EXDEV,
                    31},
        SyscallCase{"ExchangeRefused", Operation::ReplaceRead, "renameat2", "FOO.RUL", EACCES, 5},
        SyscallCase{"ExchangeBusy", Operation::ReplaceRead, "renameat2", "FOO.RUL", EBUSY, 31},
        // The temporary file cannot take its own name.
        SyscallCase{"TemporaryNotNamed", Operation::Replace, "linkat", ".tagmend-i", ENOSPC, 39},
        // Reading a file.
        SyscallCase{"OpenTooManyOpen", Operation::ReadFile, "openat", "FOO.RUL", EMFILE, 4},
        SyscallCase{"OpenNoMemory", Operation::ReadFile, "openat", "FOO.RUL", ENOMEM, 8},
        SyscallCase{"FolderLinkLoop", Operation::ReadFile, "openat", "tagmend-test-", ELOOP, 3},
        SyscallCase{"ReadDeviceError", Operation::ReadFile, "read", nullptr, EIO, 31},
        // Listing a folder.
        SyscallCase{"ListTooManyOpen", Operation::ListFolder, "openat", ".", EMFILE, 4},
        SyscallCase{"ListRefused", Operation::ListFolder, "openat", ".", EACCES, 5},
        // Opening the log.
        SyscallCase{"LogOpenReadOnlySystem", Operation::OpenLog, "openat", "FOO.RUL", EROFS, 5},
        SyscallCase{"LogOpenNoRoom", Operation::OpenLog, "openat", "FOO.RUL", ENOSPC, 39}),
    [](const ::testing::TestParamInfo<SyscallCase>& p) { return std::string(p.param.name); });

// A folder listing is whole or it fails: a read of the folder that fails
// after some entries, or entries whose kind cannot be found out (a folder
// that may be read but not searched), fail the listing with the code of that
// error and hand back no entry at all.
struct ListingCase {
  const char* name;
  friend void PrintTo(const ListingCase& c, std::ostream* os) { *os << c.name; }
  const char* call;
  int error;
  int passes;  // calls that go through before the failure
  int times;   // calls that fail
  int code;
};

class ListingFailureTest : public ::testing::TestWithParam<ListingCase> {};

TEST_P(ListingFailureTest, FailsTheWholeListing) {
  const ListingCase& c = GetParam();
  TempDir dir;
  for (const char* name : {"A.RUL", "B.RUL", "C.RUL", "D.RUL", "E.RUL"}) dir.Write(name, "x\r\n");
  std::vector<DirEntry> entries;
  ScopedFault fault(c.call, c.error);
  fault.Passes(c.passes).Times(c.times);
  const IoResult listed = SystemPlatform().ListDirectory(dir.path(), &entries);
  const int fired = fault.Disarm().fired;
  EXPECT_EQ(fired, c.times) << c.call << " was not called as often as armed";
  EXPECT_EQ(listed.code, c.code);
  EXPECT_TRUE(entries.empty()) << entries.size() << " entries of a failed listing";
}

INSTANTIATE_TEST_SUITE_P(Calls, ListingFailureTest,
                         ::testing::Values(
                             // Five files and the two dot entries: the read fails after four.
                             ListingCase{"ReadFailsAfterFourEntries", "readdir", EIO, 4, 1, 31},
                             ListingCase{"ReadFailsAtOnce", "readdir", EIO, 0, 1, 31},
                             ListingCase{"ReadFailsForWantOfMemory", "readdir", ENOMEM, 2, 1, 8},
                             // The entry can be looked at neither through a link nor as itself.
                             ListingCase{"EntryNotSearchable", "fstatat", EACCES, 0, 2, 5},
                             ListingCase{"LaterEntryNotSearchable", "fstatat", EACCES, 3, 2, 5}),
                         [](const ::testing::TestParamInfo<ListingCase>& p) {
                           return std::string(p.param.name);
                         });

// An entry whose target alone cannot be looked at (a link into a folder the
// run may not search) is there; it is no regular file, and the listing holds.
TEST(ListingFailureLinkTest, LinkWhoseTargetCannotBeSearchedIsAnEntryOfItsOwn) {
  TempDir dir;
  dir.Write("A.RUL", "x\r\n");
  ASSERT_EQ(::symlink("locked/B.RUL", dir.At("B.RUL").c_str()), 0);
  std::vector<DirEntry> entries;
  ScopedFault fault("fstatat", EACCES);
  // Whichever entry comes first meets the one failure, on its look through
  // the link; its look at itself then goes through.
  const IoResult listed = SystemPlatform().ListDirectory(dir.path(), &entries);
  fault.Disarm();
  EXPECT_TRUE(listed.ok()) << listed.reason;
  EXPECT_EQ(entries.size(), 2u);
}

// A file system without the atomic exchange (EINVAL), or a system without
// the call (ENOSYS): the file that was read is looked at just before the
// rename instead, and replaced.
TEST(SystemCallFailureExchangeTest, WithoutTheExchangeTheFileIsCheckedAndRenamed) {
  for (const int error : {EINVAL, ENOSYS}) {
    SCOPED_TRACE(std::strerror(error));
    Platform& platform = SystemPlatform();
    TempDir dir;
    const std::string path = dir.At("FOO.RUL");
    dir.Write("FOO.RUL", "The old text.\r\n");
    std::shared_ptr<const FileOrigin> origin = ReadWhole(platform, path);
    ASSERT_NE(origin, nullptr);
    ScopedFault fault("renameat2", error);
    const FileTime kept{1000000000, 123456789};
    const ReplaceResult replaced = platform.ReplaceFile(path, "The new text.\r\n", &kept, &origin);
    const int fired = fault.Disarm().fired;
    EXPECT_EQ(fired, 1);
    EXPECT_TRUE(replaced.ok()) << replaced.reason;
    EXPECT_EQ(dir.Read("FOO.RUL"), "The new text.\r\n");
    EXPECT_EQ(Look(dir).names, std::vector<std::string>{"FOO.RUL"});
  }
}

// The new file cannot get its time: it takes the old one's place all the
// same (a failure there would lose nothing, but the mended text), with the
// time of its writing, and the result tells the code, for the log. Alone, as
// the one-file replacement of a file read or not, and in a group.
TEST(SystemCallFailureTimeTest, ATimeThatCannotBeSetLeavesTheFileReplacedAndTellsTheCode) {
  const FileTime kept{1000000000, 123456789};
  for (const bool read : {false, true}) {
    SCOPED_TRACE(read ? "a file that was read" : "a file that was not read");
    Platform& platform = SystemPlatform();
    TempDir dir;
    dir.Write("FOO.RUL", "The old text.\r\n");
    std::shared_ptr<const FileOrigin> origin =
        read ? ReadWhole(platform, dir.At("FOO.RUL")) : nullptr;
    ScopedFault fault("futimens", EPERM);
    const ReplaceResult result = platform.ReplaceFile(dir.At("FOO.RUL"), "The new text.\r\n", &kept,
                                                      read ? &origin : nullptr);
    const int fired = fault.Disarm().fired;
    EXPECT_EQ(fired, 1);
    EXPECT_TRUE(result.ok()) << result.reason;
    EXPECT_EQ(result.timeError, 5);
    EXPECT_EQ(dir.Read("FOO.RUL"), "The new text.\r\n");
    EXPECT_NE(ExactMtime(dir.At("FOO.RUL")), kept);
    EXPECT_EQ(FolderNames(dir.path()), std::vector<std::string>{"FOO.RUL"});
  }
  Platform& platform = SystemPlatform();
  TempDir dir;
  dir.Write("A.RUL", "old a");
  dir.Write("B.RUL", "old b");
  std::vector<FileReplacement> group = {{dir.At("A.RUL"), "new a", kept, nullptr},
                                        {dir.At("B.RUL"), "new b", kept, nullptr}};
  std::vector<ReplaceResult> results;
  ScopedFault fault("futimens", EIO);
  fault.Passes(1);  // the second file's
  platform.ReplaceFiles(&group, &results, nullptr);
  const int fired = fault.Disarm().fired;
  EXPECT_EQ(fired, 1);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_TRUE(results[0].ok());
  EXPECT_EQ(results[0].timeError, 0);
  EXPECT_TRUE(results[1].ok());
  EXPECT_EQ(results[1].timeError, 31);
  EXPECT_EQ(dir.Read("A.RUL"), "new a");
  EXPECT_EQ(dir.Read("B.RUL"), "new b");
  EXPECT_EQ(ExactMtime(dir.At("A.RUL")), kept);
  EXPECT_NE(ExactMtime(dir.At("B.RUL")), kept);
  EXPECT_EQ(FolderNames(dir.path()), (std::vector<std::string>{"A.RUL", "B.RUL"}));
}

// A rewrite opens the file it read no more: the attributes come through the
// descriptor of the read, the text is compared through it, and the time is
// set on the new file before it takes the old one's place.
TEST(SystemCallFailureTimeTest, ARewriteOpensTheFileItReadNoMore) {
  Platform& platform = SystemPlatform();
  TempDir dir;
  dir.Write("FOO.RUL", "The old text.\r\n");
  std::shared_ptr<const FileOrigin> origin = ReadWhole(platform, dir.At("FOO.RUL"));
  ASSERT_NE(origin, nullptr);
  const FileTime kept{1000000000, 123456789};
  ScopedFault fault("openat", 0, "FOO.RUL");
  fault.Times(0);  // only counted
  const IoResult replaced =
      platform.ReplaceFile(dir.At("FOO.RUL"), "The new text.\r\n", &kept, &origin);
  const int opened = fault.Disarm().seen;
  EXPECT_TRUE(replaced.ok()) << replaced.reason;
  EXPECT_EQ(opened, 0);
  EXPECT_EQ(dir.Read("FOO.RUL"), "The new text.\r\n");
  EXPECT_EQ(ExactMtime(dir.At("FOO.RUL")), kept);
}

// A lease that cannot be had because the file is open for writing makes it
// in use; one refused for any other reason (a file system without leases,
// leases switched off, another user's file) leaves the read without one, and
// nothing is said: the file is read and replaced, and its text alone tells
// whether it was changed meanwhile.
TEST(SystemCallFailureLeaseTest, WithoutALeaseTheTextAloneDecides) {
  Platform& platform = SystemPlatform();
  for (const int error : {EINVAL, EACCES, EAGAIN}) {
    SCOPED_TRACE(std::strerror(error));
    TempDir dir;
    const FileTime kept{1000000000, 123456789};
    for (const char* name : {"A.RUL", "B.RUL"}) {
      dir.Write(name, "The old text.\r\n");
      ASSERT_TRUE(SetExactMtime(dir.At(name), kept));
    }
    ScopedFault fault("setlease", error);
    fault.Times(3);  // the reads of A.RUL and B.RUL for a rewrite, one of A.RUL for its tag
    std::shared_ptr<const FileOrigin> a = ReadWhole(platform, dir.At("A.RUL"));
    std::shared_ptr<const FileOrigin> b = ReadWhole(platform, dir.At("B.RUL"));
    std::unique_ptr<InputFile> input;
    const IoResult opened = platform.OpenRead(dir.At("A.RUL"), &input, ReadFor::Tag);
    const int fired = fault.Disarm().fired;
    EXPECT_EQ(fired, 3);
    if (error == EAGAIN) {
      EXPECT_EQ(a, nullptr);
      EXPECT_EQ(opened.code, kDosSharingViolation);
      EXPECT_EQ(opened.remark, kInUseRemark);
      continue;
    }
    EXPECT_TRUE(opened.ok()) << opened.reason;
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // B.RUL is written in place with a text of the same size and its time
    // set back, as on a file system that keeps whole seconds.
    WriteWholeFile(dir.At("B.RUL"), "The new text.\r\n");
    ASSERT_TRUE(SetExactMtime(dir.At("B.RUL"), kept));
    EXPECT_TRUE(platform.ReplaceFile(dir.At("A.RUL"), "Mended.\r\n", &kept, &a).ok());
    const ReplaceResult refused = platform.ReplaceFile(dir.At("B.RUL"), "Mended.\r\n", &kept, &b);
    EXPECT_EQ(refused.code, kDosAccessDenied);
    EXPECT_EQ(refused.remark, kChangedDuringRunRemark);
    EXPECT_EQ(dir.Read("A.RUL"), "Mended.\r\n");
    EXPECT_EQ(dir.Read("B.RUL"), "The new text.\r\n");
    EXPECT_EQ(FolderNames(dir.path()), (std::vector<std::string>{"A.RUL", "B.RUL"}));
  }
}

// A file that has nothing to give yet and would make a read wait (as
// /proc/kmsg does): the read comes back at once with an error of that file,
// it is not taken for the end of the file, and the descriptor was never a
// blocking one.
TEST(SystemCallFailureReadTest, AReadThatWouldWaitIsAnErrorOfThatFile) {
  Platform& platform = SystemPlatform();
  TempDir dir;
  dir.Write("FOO.RUL", "Area        : FIDO.GER\r\n");
  ScopedFault fault("read-would-block", 0, "FOO.RUL");
  std::string contents;
  const IoResult read = platform.ReadFile(dir.At("FOO.RUL"), &contents);
  const ArmedFault seen = fault.Disarm();
  EXPECT_EQ(seen.fired, 1);
  EXPECT_FALSE(seen.blockingRead) << "the read descriptor would wait";
  EXPECT_EQ(read.code, kDosOther);
  EXPECT_EQ(read.reason, std::strerror(EAGAIN));
}

// A log line that cannot be written is reported and leaves the log as it was.
TEST(SystemCallFailureLogTest, FailedAppendReportsDiskFullAndWritesNothing) {
  Platform& platform = SystemPlatform();
  TempDir dir;
  dir.Write("TAGMEND.LOG", "an earlier run\r\n");
  std::unique_ptr<AppendFile> log;
  ASSERT_TRUE(platform.OpenAppend(dir.At("TAGMEND.LOG"), &log).ok());
  ScopedFault fault("write", ENOSPC);
  const IoResult appended = log->Append("a new line\r\n");
  const int fired = fault.Disarm().fired;
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(appended.code, 39);
  log.reset();
  EXPECT_EQ(dir.Read("TAGMEND.LOG"), "an earlier run\r\n");
}

// A file system that cannot make a file without a name (O_TMPFILE): the
// temporary file is made under a first name and renamed to its own, and the
// replacement is the same.
TEST(SystemCallFailureTemporaryTest, WithoutUnnamedFilesTheFirstNameServes) {
  TempDir dir;
  dir.Write("FOO.RUL", "old\r\n");
  ScopedFault fault("openat", EOPNOTSUPP, ".");
  const ReplaceResult result = SystemPlatform().ReplaceFile(dir.At("FOO.RUL"), "new\r\n", nullptr);
  const int fired = fault.Disarm().fired;
  EXPECT_EQ(fired, 1);
  EXPECT_TRUE(result.ok()) << result.reason;
  EXPECT_EQ(dir.Read("FOO.RUL"), "new\r\n");
  EXPECT_EQ(Look(dir).names, std::vector<std::string>{"FOO.RUL"});
}

// ---- The flush of the folder after the rename -----------------------------------

// The new file stands in its place, but a crash could still bring the old
// one back: a failure, with `replaced` set, and no temporary file. A file
// that was read hands on the new file's origin all the same, so that the
// file's next rewrite (a header after a mend) replaces the new file.
TEST(SystemCallFailureFolderFlushTest, ReplaceFileStandsReplacedAndFails) {
  for (const bool read : {false, true}) {
    SCOPED_TRACE(read ? "a file that was read" : "a file that was not read");
    Platform& platform = SystemPlatform();
    TempDir dir;
    dir.Write("FOO.RUL", "old");
    std::shared_ptr<const FileOrigin> origin =
        read ? ReadWhole(platform, dir.At("FOO.RUL")) : nullptr;
    const std::shared_ptr<const FileOrigin> asRead = origin;
    EXPECT_EQ(origin != nullptr, read);
    ScopedFault fault("fsync folder", EIO);
    const FileTime kept{1000000000, 5};
    const ReplaceResult result =
        platform.ReplaceFile(dir.At("FOO.RUL"), "new", &kept, read ? &origin : nullptr);
    const int fired = fault.Disarm().fired;
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(result.code, 31);
    EXPECT_TRUE(result.inPlace);
    EXPECT_EQ(dir.Read("FOO.RUL"), "new");
    EXPECT_EQ(ExactMtime(dir.At("FOO.RUL")), kept);
    EXPECT_EQ(FolderNames(dir.path()), std::vector<std::string>{"FOO.RUL"});
    if (!read) continue;
    ASSERT_TRUE(origin != asRead) << "the origin is still the old file's";
    const FileTime later{1100000000, 0};
    const ReplaceResult next = platform.ReplaceFile(dir.At("FOO.RUL"), "newer", &later, &origin);
    EXPECT_TRUE(next.ok()) << next.reason;
    EXPECT_EQ(dir.Read("FOO.RUL"), "newer");
    EXPECT_EQ(ExactMtime(dir.At("FOO.RUL")), later);
    EXPECT_EQ(FolderNames(dir.path()), std::vector<std::string>{"FOO.RUL"});
  }
}

// A file system that cannot flush a folder at all (EINVAL) keeps its names
// without being asked: no failure, for one file or a group.
TEST(SystemCallFailureFolderFlushTest, FolderThatCannotBeFlushedAtAllIsNoFailure) {
  Platform& platform = SystemPlatform();
  TempDir dir;
  dir.Write("A.RUL", "old a");
  dir.Write("B.RUL", "old b");
  const FileTime t{1000000000, 0};
  ScopedFault fault("fsync folder", EINVAL);
  fault.Times(2);
  const ReplaceResult one = platform.ReplaceFile(dir.At("A.RUL"), "new a", &t);
  std::vector<FileReplacement> group = {{dir.At("B.RUL"), "new b", t, nullptr}};
  std::vector<ReplaceResult> results;
  platform.ReplaceFiles(&group, &results, nullptr);
  const int fired = fault.Disarm().fired;
  EXPECT_EQ(fired, 2);
  EXPECT_TRUE(one.ok()) << one.reason;
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].ok()) << results[0].reason;
  EXPECT_EQ(dir.Read("A.RUL"), "new a");
  EXPECT_EQ(dir.Read("B.RUL"), "new b");
}

// A file of a group is told as soon as it stands replaced; the folder's
// flush comes after, and its failure then marks every file replaced in it.
TEST(SystemCallFailureFolderFlushTest, GroupIsToldFirstAndMarkedAfter) {
  Platform& platform = SystemPlatform();
  TempDir dir;
  dir.MakeDir("other");
  dir.Write("A.RUL", "old a");
  dir.Write("other/B.RUL", "old b");
  dir.Write("RO.RUL", "old ro");
  ::chmod(dir.At("RO.RUL").c_str(), 0444);
  const FileTime t{1000000000, 0};
  std::vector<ReplaceResult> results;
  std::vector<ReplaceResult> told;
  // Whichever of the two folders is flushed first fails.
  ScopedFault fault("fsync folder", ENOSPC);
  std::vector<FileReplacement> group = {{dir.At("A.RUL"), "new a", t, nullptr},
                                        {dir.At("other/B.RUL"), "new b", t, nullptr},
                                        {dir.At("RO.RUL"), "new ro", t, nullptr}};
  platform.ReplaceFiles(&group, &results,
                        [&](size_t, const IoResult& result) { told.push_back(result); });
  const int fired = fault.Disarm().fired;
  ::chmod(dir.At("RO.RUL").c_str(), 0644);
  EXPECT_EQ(fired, 1);
  ASSERT_EQ(told.size(), 3u);
  EXPECT_TRUE(told[0].ok());
  EXPECT_TRUE(told[1].ok());
  EXPECT_EQ(told[2].code, 5);
  ASSERT_EQ(results.size(), 3u);
  // The file in the folder that failed is marked, the other one is not.
  const size_t marked = results[0].ok() ? 1 : 0;
  EXPECT_EQ(results[marked].code, 39);
  EXPECT_TRUE(results[marked].inPlace);
  EXPECT_TRUE(results[1 - marked].ok());
  EXPECT_EQ(results[2].code, 5);
  EXPECT_FALSE(results[2].inPlace);
  EXPECT_EQ(dir.Read("A.RUL"), "new a");
  EXPECT_EQ(dir.Read("other/B.RUL"), "new b");
  EXPECT_EQ(dir.Read("RO.RUL"), "old ro");
  EXPECT_EQ(FolderNames(dir.path()), (std::vector<std::string>{"A.RUL", "RO.RUL", "other"}));
  EXPECT_EQ(FolderNames(dir.At("other")), std::vector<std::string>{"B.RUL"});
}

// ---- A FILE run whose rules files are replaced as one group ------------------

// Three rules files that all need a mend, and an index to rebuild.
const std::vector<std::string> kGroupNames = {"A.RUL", "B.RUL", "C.RUL"};
const FileTime kGroupTime{1000000000, 123456789};
const std::string kOldIndex(64, '\0');

std::string OldRules(const std::string& name) {
  return "Area: " + name.substr(0, 1) + ".echo\r\nThe rules of " + name + ".\r\n";
}
std::string NewRules(const std::string& name) {
  return "Area        : " + name.substr(0, 1) + ".ECHO\r\nThe rules of " + name + ".\r\n";
}

struct GroupRun {
  std::vector<std::string> screen;  // after the banner
  std::vector<std::string> log;     // the run's lines, times masked
  int exitStatus = -1;
  std::map<std::string, std::string> files;  // rules/ and fe/, by path
  std::set<std::string> names;               // every name in rules/ and fe/
  bool timesKept = true;                     // every rules file has its old time
  int fired = 0;
  int seen = 0;
};

// A FILE run over a fresh system with `call` failing at its nth call
// (nth 0: nothing fails, the calls are only counted).
GroupRun RunGroup(const char* call, int nth) {
  TempDir dir;
  dir.Write("TAGMEND.CFG", "RulesPath rules/\r\nFEPath   fe/\r\n");
  dir.MakeDir("rules");
  dir.MakeDir("fe");
  for (const std::string& name : kGroupNames) {
    dir.Write("rules/" + name, OldRules(name));
    EXPECT_TRUE(SetExactMtime(dir.At("rules/" + name), kGroupTime));
  }
  dir.Write("fe/RULELIST.FE", kOldIndex);

  // A group of replacements goes to the system whole, as a run hands it
  // over, so that the files share their flushes.
  TestPlatform platform;
  platform.groupsWhole = true;
  platform.arguments = {"FILE"};
  RunContext ctx(platform);
  ScopedFault fault(call, EIO);
  fault.Passes(nth == 0 ? 0 : nth - 1).Times(nth == 0 ? 0 : 1);
  {
    ScopedCurrentDir cwd(dir.path());
    RunDriver(ctx);
  }
  GroupRun run;
  const ArmedFault seen = fault.Disarm();
  run.fired = seen.fired;
  run.seen = seen.seen;

  const std::vector<std::string> screen = SplitAt(platform.screen, "\n");
  for (size_t i = 0; i < screen.size(); ++i) {
    if (screen[i].rfind("? ", 0) == 0) {
      run.screen.assign(screen.begin() + static_cast<long>(i), screen.end());
      break;
    }
  }
  static const std::regex kEntryTime("^([#+! ] )[0-9]{2}:[0-9]{2}:[0-9]{2}(  )");
  for (const std::string& line : SplitAt(dir.Read("TAGMEND.LOG"), "\r\n")) {
    run.log.push_back(std::regex_replace(line, kEntryTime, "$1hh:mm:ss$2"));
  }
  run.exitStatus = ExitStatus(ctx);
  for (const char* folder : {"rules", "fe"}) {
    for (const std::string& name : FolderNames(dir.At(folder))) {
      const std::string path = std::string(folder) + "/" + name;
      run.names.insert(path);
      run.files[path] = dir.Read(path);
      if (path.rfind("rules/", 0) == 0 && !(ExactMtime(dir.At(path)) == kGroupTime)) {
        run.timesKept = false;
      }
    }
  }
  return run;
}

// What a run shows and logs when each file ends as `words` say, with
// `errors` (error texts) after the files' lines or after the index line.
struct Expected {
  std::map<std::string, std::string> words;  // by name; "Modified" when absent
  std::vector<std::string> groupErrors;
  std::vector<std::string> indexErrors;
  int changed = 3;
  int skipped = 0;
};

std::string Words(const Expected& e, const std::string& name) {
  const auto found = e.words.find(name);
  return found == e.words.end() ? words::kUCase + words::kModified : found->second;
}

std::vector<std::string> ExpectedScreen(const Expected& e) {
  std::string screen = kScreenFileMode + kScreenReadConfig + kScreenIndexSupport;
  for (const std::string& name : kGroupNames) screen += ScreenCheck(name, Words(e, name));
  for (const std::string& error : e.groupErrors) screen += ScreenError(error);
  screen += ScreenWrite(3);
  for (const std::string& error : e.indexErrors) screen += ScreenError(error);
  screen += ScreenReport(0, e.changed, 0, e.skipped);
  return SplitAt(screen, "\n");
}

std::vector<std::string> ExpectedLog(const Expected& e) {
  std::string log = kLogHead + LogCall("FILE") + LogReadConfig() + LogIndexSupport();
  for (const std::string& name : kGroupNames) log += LogCheck(name, Words(e, name));
  for (const std::string& error : e.groupErrors) log += LogError(error);
  log += LogWrite(3);
  for (const std::string& error : e.indexErrors) log += LogError(error);
  log += LogReport(0, e.changed, 0, e.skipped);
  return SplitAt(log, "\r\n");
}

class GroupFlushFailureTest : public ::testing::Test {
 protected:
  // Every file old or new, as `stayedOld` says; no temporary file anywhere;
  // every rules file with its old time.
  static void ExpectFiles(const GroupRun& run, const std::set<std::string>& stayedOld) {
    std::set<std::string> names = {"fe/RULELIST.FE"};
    for (const std::string& name : kGroupNames) {
      names.insert("rules/" + name);
      const std::string& bytes = run.files.at("rules/" + name);
      EXPECT_EQ(bytes, stayedOld.count(name) != 0 ? OldRules(name) : NewRules(name)) << name;
    }
    EXPECT_EQ(run.names, names);  // no temporary file left
    EXPECT_TRUE(run.timesKept);
    const std::string& index = run.files.at("fe/RULELIST.FE");
    if (stayedOld.count("RULELIST.FE") != 0) {
      EXPECT_EQ(index, kOldIndex);
    } else {
      // A rules file left as it was keeps its area in the index.
      EXPECT_EQ(index.size(), 64u * 4);
      for (const char* tag : {"A.ECHO", "B.ECHO", "C.ECHO"}) {
        EXPECT_NE(index.find(tag), std::string::npos) << tag;
      }
    }
  }
};

// A run enters each configured folder once and works in it to its end:
// the lookups, the sweep, the listing, the files and the index all share
// one open of it.
TEST(FolderWalkCountTest, ARunEntersEachConfiguredFolderOnce) {
  for (const char* folder : {"rules", "fe"}) {
    SCOPED_TRACE(folder);
    TempDir dir;
    dir.Write("TAGMEND.CFG", "RulesPath rules/\r\nFEPath   fe/\r\n");
    dir.MakeDir("rules");
    dir.MakeDir("fe");
    for (const std::string& name : kGroupNames) dir.Write("rules/" + name, OldRules(name));
    dir.Write("fe/RULELIST.FE", kOldIndex);
    TestPlatform platform;
    platform.groupsWhole = true;
    platform.arguments = {"FILE"};
    RunContext ctx(platform);
    ScopedFault fault("openat", 0, folder);
    fault.Times(0);  // only counted
    {
      ScopedCurrentDir cwd(dir.path());
      RunDriver(ctx);
    }
    const int seen = fault.Disarm().seen;
    EXPECT_EQ(ExitStatus(ctx), 0);
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(dir.Read("rules/A.RUL"), NewRules("A.RUL"));
  }
}

TEST_F(GroupFlushFailureTest, CleanRunFlushesEveryFileAndItsFolder) {
  const GroupRun clean = RunGroup("fsync", 0);
  EXPECT_EQ(clean.exitStatus, 0);
  EXPECT_EQ(clean.screen, ExpectedScreen({}));
  EXPECT_EQ(clean.log, ExpectedLog({}));
  ExpectFiles(clean, {});
  EXPECT_EQ(clean.seen, 4) << "flushes of files: the three rules files and the index";
  EXPECT_EQ(RunGroup("fsync folder", 0).seen, 2)
      << "flushes of folders: the rules folder and the FastEcho folder";
}

// Each file's flush failing once, whichever it is: that file stays as it
// was and is reported, every other file is replaced.
TEST_F(GroupFlushFailureTest, FileWhoseFlushFailsStaysOldAndIsReported) {
  std::set<std::string> failed;
  for (int nth = 1; nth <= 4; ++nth) {
    SCOPED_TRACE("file flush " + std::to_string(nth));
    const GroupRun run = RunGroup("fsync", nth);
    ASSERT_EQ(run.fired, 1) << "there was no flush " << nth << " of a file to fail";
    EXPECT_EQ(run.exitStatus, 1);
    std::string old;
    for (const std::string& name : kGroupNames) {
      if (run.files.at("rules/" + name) == OldRules(name)) old = name;
    }
    if (old.empty() && run.files.at("fe/RULELIST.FE") == kOldIndex) old = "RULELIST.FE";
    ASSERT_FALSE(old.empty()) << "every file was replaced";
    failed.insert(old);
    Expected e;
    if (old == "RULELIST.FE") {
      e.indexErrors = {"File I/O-Error: 31 -> RULELIST.FE"};
    } else {
      e.words[old] = "UCase for FE File I/O-Error: 31 ";
      e.changed = 2;
      e.skipped = 1;
    }
    EXPECT_EQ(run.screen, ExpectedScreen(e));
    EXPECT_EQ(run.log, ExpectedLog(e));
    ExpectFiles(run, {old});
  }
  EXPECT_EQ(failed, (std::set<std::string>{"A.RUL", "B.RUL", "C.RUL", "RULELIST.FE"}));
}

// A folder that cannot be flushed after the renames: its files are new (and
// counted so), but may not survive a crash, so each is reported once the
// group's lines are out, and the run fails.
TEST_F(GroupFlushFailureTest, FolderWhoseFlushFailsHasItsNewFilesReported) {
  Expected rulesFolder;
  for (const std::string& name : kGroupNames) {
    rulesFolder.groupErrors.push_back("File I/O-Error: 31 -> " + name);
  }
  Expected feFolder;
  feFolder.indexErrors = {"File I/O-Error: 31 -> RULELIST.FE"};
  std::set<std::string> seen;
  for (int nth = 1; nth <= 2; ++nth) {
    SCOPED_TRACE("folder flush " + std::to_string(nth));
    const GroupRun run = RunGroup("fsync folder", nth);
    ASSERT_EQ(run.fired, 1) << "there was no flush " << nth << " of a folder to fail";
    EXPECT_EQ(run.exitStatus, 1);
    ExpectFiles(run, {});
    const bool rules = run.screen == ExpectedScreen(rulesFolder);
    const bool fe = run.screen == ExpectedScreen(feFolder);
    EXPECT_TRUE(rules || fe) << ::testing::PrintToString(run.screen);
    EXPECT_EQ(run.log, ExpectedLog(rules ? rulesFolder : feFolder));
    seen.insert(rules ? "rules" : fe ? "fe" : "?");
  }
  EXPECT_EQ(seen, (std::set<std::string>{"rules", "fe"}));
}

}  // namespace
}  // namespace tagmend::testing
