// The system platform with one system call failing underneath it: each step
// of a crash-safe replacement (temporary file, write, flush, mode, time,
// close, rename), the time restore, the reads, the folder listing and the
// log. The platform must hand back the DOS code of the failure and leave
// every file as it was, with no temporary file behind.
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
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace {

// What the interposed functions are to do. A C library function replaced
// by the program has no other place to find a test's wish than this one
// state of the test program.
struct ArmedFault {
  const char* call = nullptr;  // the function that fails next
  int error = 0;               // with this errno
  int fired = 0;               // how often it failed
  int passes = 0;              // calls of it that go through first
  int times = 1;               // how often it fails, then
};

ArmedFault& Armed() {
  static ArmedFault fault;
  return fault;
}

bool Fire(const char* call) {
  ArmedFault& fault = Armed();
  if (fault.call == nullptr || fault.fired >= fault.times || std::strcmp(fault.call, call) != 0) {
    return false;
  }
  if (fault.passes > 0) {
    --fault.passes;
    return false;
  }
  ++fault.fired;
  errno = fault.error;
  return true;
}

template <typename F>
F Real(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int mkstemp(char* pattern) {
  static auto real = Real<int (*)(char*)>("mkstemp");
  if (Fire("mkstemp")) return -1;
  return real(pattern);
}

ssize_t write(int fd, const void* bytes, size_t count) {
  static auto real = Real<ssize_t (*)(int, const void*, size_t)>("write");
  if (Fire("write")) return -1;
  return real(fd, bytes, count);
}

ssize_t read(int fd, void* bytes, size_t count) {
  static auto real = Real<ssize_t (*)(int, void*, size_t)>("read");
  if (Fire("read")) return -1;
  return real(fd, bytes, count);
}

int fsync(int fd) {
  static auto real = Real<int (*)(int)>("fsync");
  if (Fire("fsync")) return -1;
  return real(fd);
}

int fchmod(int fd, mode_t mode) __THROW {
  static auto real = Real<int (*)(int, mode_t)>("fchmod");
  if (Fire("fchmod")) return -1;
  return real(fd, mode);
}

int futimens(int fd, const struct timespec times[2]) __THROW {
  static auto real = Real<int (*)(int, const struct timespec*)>("futimens");
  if (Fire("futimens")) return -1;
  return real(fd, times);
}

// A close that reports a failure (a delayed write error) has still closed.
int close(int fd) {
  static auto real = Real<int (*)(int)>("close");
  const int result = real(fd);
  if (Fire("close")) return -1;
  return result;
}

int rename(const char* from, const char* to) __THROW {
  static auto real = Real<int (*)(const char*, const char*)>("rename");
  if (Fire("rename")) return -1;
  return real(from, to);
}

int open(const char* path, int flags, ...) {
  static auto real = Real<int (*)(const char*, int, ...)>("open");
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  if (Fire("open")) return -1;
  return real(path, flags, mode);
}

DIR* opendir(const char* path) {
  static auto real = Real<DIR* (*)(const char*)>("opendir");
  if (Fire("opendir")) return nullptr;
  return real(path);
}

struct dirent* readdir(DIR* folder) {
  static auto real = Real<struct dirent* (*)(DIR*)>("readdir");
  if (Fire("readdir")) return nullptr;
  return real(folder);
}

int fstatat(int folder, const char* name, struct stat* st, int flags) __THROW {
  static auto real = Real<int (*)(int, const char*, struct stat*, int)>("fstatat");
  if (Fire("fstatat")) return -1;
  return real(folder, name, st, flags);
}

}  // extern "C"

namespace tagmend::testing {
namespace {

enum class Operation { Replace, StampTime, ReadFile, ListFolder, OpenLog };

struct SyscallCase {
  const char* name;
  friend void PrintTo(const SyscallCase& c, std::ostream* os) { *os << c.name; }
  Operation operation;
  const char* call;
  int error;
  int code;  // the DOS code the platform reports
};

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

class SystemCallFailureTest : public ::testing::TestWithParam<SyscallCase> {
 protected:
  void TearDown() override { Armed() = ArmedFault(); }
};

TEST_P(SystemCallFailureTest, ReportsTheDosCodeAndChangesNothing) {
  const SyscallCase& c = GetParam();
  Platform& platform = SystemPlatform();
  TempDir dir;
  const std::string path = dir.At("FOO.RUL");
  dir.Write("FOO.RUL", "Area        : FIDO.GER\r\nThe old text.\r\n");
  const FileTime old{1000000000, 123456789};
  ASSERT_EQ(platform.SetModifiedTime(path, old).openError, 0);
  const Seen before = Look(dir);
  std::unique_ptr<AppendFile> log;

  Armed() = ArmedFault{c.call, c.error, 0};
  int code = -1;
  switch (c.operation) {
    case Operation::Replace: {
      const FileTime kept{1000000000, 123456789};
      code = platform.ReplaceFile(path, "The new text, longer than the old.\r\n", &kept).code;
      break;
    }
    case Operation::StampTime: {
      const StampResult stamped = platform.SetModifiedTime(path, FileTime{1500000000, 0});
      code = stamped.openError != 0 ? stamped.openError : stamped.setError;
      break;
    }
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
  const int fired = Armed().fired;
  Armed() = ArmedFault();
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
        // The temporary file cannot be made.
        SyscallCase{"TemporaryRefused", Operation::Replace, "mkstemp", EACCES, 5},
        SyscallCase{"TemporaryNoRoom", Operation::Replace, "mkstemp", ENOSPC, 39},
        SyscallCase{"TemporaryTooManyOpen", Operation::Replace, "mkstemp", EMFILE, 4},
        // The new text cannot be written.
        SyscallCase{"WriteDiskFull", Operation::Replace, "write", ENOSPC, 39},
        SyscallCase{"WriteOverQuota", Operation::Replace, "write", EDQUOT, 39},
        SyscallCase{"WriteOverSizeLimit", Operation::Replace, "write", EFBIG, 39},
        SyscallCase{"WriteDeviceError", Operation::Replace, "write", EIO, 31},
        // It cannot be flushed to disk.
        SyscallCase{"FlushDeviceError", Operation::Replace, "fsync", EIO, 31},
        SyscallCase{"FlushDiskFull", Operation::Replace, "fsync", ENOSPC, 39},
        // It cannot get the original's mode or time.
        SyscallCase{"ModeRefused", Operation::Replace, "fchmod", EPERM, 5},
        SyscallCase{"TimeRefused", Operation::Replace, "futimens", EPERM, 5},
        // Its close reports a late write error.
        SyscallCase{"CloseDeviceError", Operation::Replace, "close", EIO, 31},
        SyscallCase{"CloseOverQuota", Operation::Replace, "close", EDQUOT, 39},
        // It cannot take the original's place.
        SyscallCase{"RenameAcrossDevices", Operation::Replace, "rename", EXDEV, 31},
        SyscallCase{"RenameRefused", Operation::Replace, "rename", EACCES, 5},
        SyscallCase{"RenameReadOnlySystem", Operation::Replace, "rename", EROFS, 5},
        SyscallCase{"RenameBusy", Operation::Replace, "rename", EBUSY, 31},
        // Setting the time back after a rewrite.
        SyscallCase{"StampOpenTooManyOpen", Operation::StampTime, "open", EMFILE, 4},
        SyscallCase{"StampOpenBusy", Operation::StampTime, "open", ETXTBSY, 5},
        SyscallCase{"StampSetRefused", Operation::StampTime, "futimens", EPERM, 5},
        SyscallCase{"StampSetDeviceError", Operation::StampTime, "futimens", EIO, 31},
        // Reading a file.
        SyscallCase{"OpenTooManyOpen", Operation::ReadFile, "open", EMFILE, 4},
        SyscallCase{"OpenNoMemory", Operation::ReadFile, "open", ENOMEM, 8},
        SyscallCase{"OpenLinkLoop", Operation::ReadFile, "open", ELOOP, 3},
        SyscallCase{"ReadDeviceError", Operation::ReadFile, "read", EIO, 31},
        // Listing a folder.
        SyscallCase{"ListTooManyOpen", Operation::ListFolder, "opendir", EMFILE, 4},
        SyscallCase{"ListRefused", Operation::ListFolder, "opendir", EACCES, 5},
        // Opening the log.
        SyscallCase{"LogOpenReadOnlySystem", Operation::OpenLog, "open", EROFS, 5},
        SyscallCase{"LogOpenNoRoom", Operation::OpenLog, "open", ENOSPC, 39}),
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

class ListingFailureTest : public ::testing::TestWithParam<ListingCase> {
 protected:
  void TearDown() override { Armed() = ArmedFault(); }
};

TEST_P(ListingFailureTest, FailsTheWholeListing) {
  const ListingCase& c = GetParam();
  TempDir dir;
  for (const char* name : {"A.RUL", "B.RUL", "C.RUL", "D.RUL", "E.RUL"}) dir.Write(name, "x\r\n");
  std::vector<DirEntry> entries;
  Armed() = ArmedFault{c.call, c.error, 0, c.passes, c.times};
  const IoResult listed = SystemPlatform().ListDirectory(dir.path(), &entries);
  const int fired = Armed().fired;
  Armed() = ArmedFault();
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
  Armed() = ArmedFault{"fstatat", EACCES, 0, 0, 1};
  // Whichever entry comes first meets the one failure, on its look through
  // the link; its look at itself then goes through.
  const IoResult listed = SystemPlatform().ListDirectory(dir.path(), &entries);
  Armed() = ArmedFault();
  EXPECT_TRUE(listed.ok()) << listed.reason;
  EXPECT_EQ(entries.size(), 2u);
}

// A log line that cannot be written is reported and leaves the log as it was.
TEST(SystemCallFailureLogTest, FailedAppendReportsDiskFullAndWritesNothing) {
  Platform& platform = SystemPlatform();
  TempDir dir;
  dir.Write("TAGMEND.LOG", "an earlier run\r\n");
  std::unique_ptr<AppendFile> log;
  ASSERT_TRUE(platform.OpenAppend(dir.At("TAGMEND.LOG"), &log).ok());
  Armed() = ArmedFault{"write", ENOSPC, 0};
  const IoResult appended = log->Append("a new line\r\n");
  const int fired = Armed().fired;
  Armed() = ArmedFault();
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(appended.code, 39);
  log.reset();
  EXPECT_EQ(dir.Read("TAGMEND.LOG"), "an earlier run\r\n");
}

}  // namespace
}  // namespace tagmend::testing
