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
#include <set>
#include <string>
#include <utility>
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
  // When set, only a call on a name that starts with it fails (the last
  // part of a path); for a call on a descriptor, only one opened under such
  // a name.
  const char* name = nullptr;
  int fired = 0;              // how often it failed
  int passes = 0;             // calls of it that go through first
  int times = 1;              // how often it fails, then
  std::set<int> opened;       // descriptors opened under the name
  bool blockingRead = false;  // a read saw a descriptor that would wait
};

ArmedFault& Armed() {
  static ArmedFault fault;
  return fault;
}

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
  if (fault.call == nullptr || fault.fired >= fault.times || std::strcmp(fault.call, call) != 0) {
    return false;
  }
  if (!matches) return false;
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

int fsync(int fd) {
  static auto real = Real<int (*)(int)>("fsync");
  if (FireOnDescriptor("fsync", fd)) return -1;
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

int openat(int folder, const char* path, int flags, ...) {
  static auto real = Real<int (*)(int, const char*, int, ...)>("openat");
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0) {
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

int fstatat(int folder, const char* name, struct stat* st, int flags) __THROW {
  static auto real = Real<int (*)(int, const char*, struct stat*, int)>("fstatat");
  if (Fire("fstatat", true)) return -1;
  return real(folder, name, st, flags);
}

}  // extern "C"

namespace tagmend::testing {
namespace {

// ReplaceRead: the replacement of a file that was read, with its origin.
enum class Operation { Replace, ReplaceRead, StampTime, ReadFile, ListFolder, OpenLog };

struct SyscallCase {
  const char* name;
  friend void PrintTo(const SyscallCase& c, std::ostream* os) { *os << c.name; }
  Operation operation;
  const char* call;
  const char* at;  // the name the call fails on (see ArmedFault), or any
  int error;
  int code;  // the DOS code the platform reports
};

// The file at `path` read whole; its origin, for a replacement.
std::shared_ptr<const FileOrigin> ReadWhole(Platform& platform, const std::string& path) {
  std::unique_ptr<InputFile> file;
  if (!platform.OpenRead(path, &file).ok()) return nullptr;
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
  std::shared_ptr<const FileOrigin> origin =
      c.operation == Operation::ReplaceRead ? ReadWhole(platform, path) : nullptr;

  Armed() = ArmedFault();
  Armed().call = c.call;
  Armed().error = c.error;
  Armed().name = c.at;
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
        // The folder of the file cannot be opened.
        SyscallCase{"FolderTooManyOpen", Operation::Replace, "openat", "tagmend-test-", EMFILE, 4},
        SyscallCase{"FolderRefused", Operation::Replace, "openat", "tagmend-test-", EACCES, 5},
        // The temporary file cannot be made.
        SyscallCase{"TemporaryRefused", Operation::Replace, "openat", ".tagmend-", EACCES, 5},
        SyscallCase{"TemporaryNoRoom", Operation::Replace, "openat", ".tagmend-", ENOSPC, 39},
        SyscallCase{"TemporaryTooManyOpen", Operation::Replace, "openat", ".tagmend-", EMFILE, 4},
        // The new text cannot be written.
        SyscallCase{"WriteDiskFull", Operation::Replace, "write", nullptr, ENOSPC, 39},
        SyscallCase{"WriteOverQuota", Operation::Replace, "write", nullptr, EDQUOT, 39},
        SyscallCase{"WriteOverSizeLimit", Operation::Replace, "write", nullptr, EFBIG, 39},
        SyscallCase{"WriteDeviceError", Operation::Replace, "write", nullptr, EIO, 31},
        // It cannot be flushed to disk.
        SyscallCase{"FlushDeviceError", Operation::Replace, "fsync", nullptr, EIO, 31},
        SyscallCase{"FlushDiskFull", Operation::Replace, "fsync", nullptr, ENOSPC, 39},
        // It cannot get the original's mode or time.
        SyscallCase{"ModeRefused", Operation::Replace, "fchmod", nullptr, EPERM, 5},
        SyscallCase{"TimeRefused", Operation::Replace, "futimens", nullptr, EPERM, 5},
        // Its close reports a late write error.
        SyscallCase{"CloseDeviceError", Operation::Replace, "close", ".tagmend-", EIO, 31},
        SyscallCase{"CloseOverQuota", Operation::Replace, "close", ".tagmend-", EDQUOT, 39},
        // It cannot take the original's place.
        SyscallCase{"RenameAcrossDevices", Operation::Replace, "renameat", nullptr, EXDEV, 31},
        SyscallCase{"RenameRefused", Operation::Replace, "renameat", nullptr, EACCES, 5},
        SyscallCase{"RenameReadOnlySystem", Operation::Replace, "renameat", nullptr, EROFS, 5},
        SyscallCase{"RenameBusy", Operation::Replace, "renameat", nullptr, EBUSY, 31},
        // A file that was read: the exchange with it fails.
        SyscallCase{"ExchangeAcrossDevices", Operation::ReplaceRead, "renameat2", nullptr, EXDEV,
                    31},
        SyscallCase{"ExchangeRefused", Operation::ReplaceRead, "renameat2", nullptr, EACCES, 5},
        SyscallCase{"ExchangeBusy", Operation::ReplaceRead, "renameat2", nullptr, EBUSY, 31},
        // Setting the time back after a rewrite.
        SyscallCase{"StampOpenTooManyOpen", Operation::StampTime, "openat", "FOO.RUL", EMFILE, 4},
        SyscallCase{"StampOpenBusy", Operation::StampTime, "openat", "FOO.RUL", ETXTBSY, 5},
        SyscallCase{"StampSetRefused", Operation::StampTime, "futimens", nullptr, EPERM, 5},
        SyscallCase{"StampSetDeviceError", Operation::StampTime, "futimens", nullptr, EIO, 31},
        // Reading a file.
        SyscallCase{"OpenTooManyOpen", Operation::ReadFile, "openat", "FOO.RUL", EMFILE, 4},
        SyscallCase{"OpenNoMemory", Operation::ReadFile, "openat", "FOO.RUL", ENOMEM, 8},
        SyscallCase{"FolderLinkLoop", Operation::ReadFile, "openat", "tagmend-test-", ELOOP, 3},
        SyscallCase{"ReadDeviceError", Operation::ReadFile, "read", nullptr, EIO, 31},
        // Listing a folder.
        SyscallCase{"ListTooManyOpen", Operation::ListFolder, "opendir", nullptr, EMFILE, 4},
        SyscallCase{"ListRefused", Operation::ListFolder, "opendir", nullptr, EACCES, 5},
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

class ListingFailureTest : public ::testing::TestWithParam<ListingCase> {
 protected:
  void TearDown() override { Armed() = ArmedFault(); }
};

TEST_P(ListingFailureTest, FailsTheWholeListing) {
  const ListingCase& c = GetParam();
  TempDir dir;
  for (const char* name : {"A.RUL", "B.RUL", "C.RUL", "D.RUL", "E.RUL"}) dir.Write(name, "x\r\n");
  std::vector<DirEntry> entries;
  Armed() = ArmedFault();
  Armed().call = c.call;
  Armed().error = c.error;
  Armed().passes = c.passes;
  Armed().times = c.times;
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
  Armed() = ArmedFault();
  Armed().call = "fstatat";
  Armed().error = EACCES;
  // Whichever entry comes first meets the one failure, on its look through
  // the link; its look at itself then goes through.
  const IoResult listed = SystemPlatform().ListDirectory(dir.path(), &entries);
  Armed() = ArmedFault();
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
    Armed() = ArmedFault();
    Armed().call = "renameat2";
    Armed().error = error;
    const FileTime kept{1000000000, 123456789};
    const IoResult replaced = platform.ReplaceFile(path, "The new text.\r\n", &kept, &origin);
    const int fired = Armed().fired;
    Armed() = ArmedFault();
    EXPECT_EQ(fired, 1);
    EXPECT_TRUE(replaced.ok()) << replaced.reason;
    EXPECT_EQ(dir.Read("FOO.RUL"), "The new text.\r\n");
    EXPECT_EQ(Look(dir).names, std::vector<std::string>{"FOO.RUL"});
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
  Armed() = ArmedFault();
  Armed().call = "read-would-block";
  Armed().name = "FOO.RUL";
  std::string contents;
  const IoResult read = platform.ReadFile(dir.At("FOO.RUL"), &contents);
  const ArmedFault seen = Armed();
  Armed() = ArmedFault();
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
  Armed() = ArmedFault();
  Armed().call = "write";
  Armed().error = ENOSPC;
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
