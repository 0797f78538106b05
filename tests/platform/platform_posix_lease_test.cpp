// A rules file that another program writes in place: the read lease of the
// POSIX platform (Linux) tells it. A file open for writing elsewhere is in
// use and is not read for a rewrite; a writer that opens the file between
// its read and its replacement waits for the lease, finds the replacement
// not made (or swapped back), and writes the file under its name; and the
// lease is let go as soon as a file's replacement is done, or as soon as a
// run knows that none is to follow. The writers are child processes, whose
// open waits while the test process, the run, holds the lease; the test
// waits for the break to be pending (F_GETLEASE), never for a time.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "modes/file_mode.h"
#include "normalise/rules_fixture.h"
#include "platform/platform.h"
#include "platform/platform_posix.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace tagmend {
namespace {

using testing::ExactMtime;
using testing::FolderNames;
using testing::SetExactMtime;
using testing::TempDir;

#if defined(F_SETLEASE) && defined(F_GETLEASE)

const std::string kOld = "Area: ger.old\r\nThe old text.\r\n";
const std::string kNew = "Area        : GER.OLD\r\nThe old text.\r\n";
const std::string kWritten = "Area        : GER.NEW\r\nWhat the unpacker wrote.\r\n";
const FileTime kOldTime{1000000000, 123456789};

// Why this system gives the test no read lease on a file of its own (a
// file system without them, leases switched off); empty when it does.
std::string NoLeasesHere(const TempDir& dir) {
  dir.Write("probe", "x");
  const int fd = ::open(dir.At("probe").c_str(), O_RDONLY);
  const bool leased = fd >= 0 && ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
  const int err = errno;
  if (fd >= 0) ::close(fd);
  ::unlink(dir.At("probe").c_str());
  return leased ? std::string() : std::string("no read lease here: ") + std::strerror(err);
}

struct stat StatOf(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st;
}

// The descriptors of this process open on the file `st` is about.
std::vector<int> DescriptorsOn(const struct stat& file) {
  std::vector<int> found;
  DIR* d = ::opendir("/proc/self/fd");
  if (d == nullptr) return found;
  const int own = ::dirfd(d);
  while (struct dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    const int fd = std::atoi(e->d_name);
    struct stat st {};
    if (fd != own && ::fstat(fd, &st) == 0 && st.st_dev == file.st_dev &&
        st.st_ino == file.st_ino) {
      found.push_back(fd);
    }
  }
  ::closedir(d);
  return found;
}

// The descriptor of this process that holds a read lease on the file, or -1.
int LeasedDescriptor(const struct stat& file) {
  for (const int fd : DescriptorsOn(file)) {
    if (::fcntl(fd, F_GETLEASE) == F_RDLCK) return fd;
  }
  return -1;
}

// A writer in a process of its own, as an unpacker: opens `path` for
// writing, truncating it, writes `text` and ends. Its open waits while the
// file is leased.
pid_t StartWriter(const std::string& path, const std::string& text) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  // Nothing of the test's: a descriptor shared with it would keep the
  // lease alive when the test lets it go.
  for (int fd = 3; fd < 1024; ++fd) ::close(fd);
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
  if (fd < 0) ::_exit(2);
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::_exit(::close(fd) == 0 && written ? 0 : 3);
}

// A writer whose open looked the file's name up before the exchange (it
// holds `looked`, a descriptor of that lookup, O_PATH) and reaches the file
// only now: as StartWriter, through the process's own view of `looked`.
pid_t StartLateWriter(int looked, const std::string& text) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  for (int fd = 3; fd < 1024; ++fd) {
    if (fd != looked) ::close(fd);
  }
  const std::string own = "/proc/self/fd/" + std::to_string(looked);
  const int fd = ::open(own.c_str(), O_WRONLY | O_TRUNC);
  if (fd < 0) ::_exit(2);
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::_exit(::close(fd) == 0 && written ? 0 : 3);
}

// Waits until the lease on `fd` is broken: the writer's open has begun and
// waits for it. False when it was not within a minute (the writer failed).
bool WaitForBreak(int fd) {
  for (int i = 0; i < 120000; ++i) {
    if (::fcntl(fd, F_GETLEASE) != F_RDLCK) return true;
    ::usleep(500);
  }
  return false;
}

// How the writer ended: 0 when it wrote its text.
int WriterStatus(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The file read whole, as a run reads a rules file for `purpose`.
IoResult Read(Platform& platform, const std::string& path, ReadFor purpose,
              std::shared_ptr<const FileOrigin>* origin = nullptr) {
  std::unique_ptr<InputFile> file;
  const IoResult opened = platform.OpenRead(path, &file, purpose);
  if (!opened.ok()) return opened;
  char buffer[4096];
  size_t got = 0;
  IoResult read;
  while ((read = file->Read(buffer, sizeof buffer, &got)).ok() && got > 0) {
  }
  if (origin != nullptr) *origin = file->origin();
  return read;
}

class LeaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string reason = NoLeasesHere(dir);
    if (!reason.empty()) GTEST_SKIP() << reason;
    for (const char* name : {"A.RUL", "B.RUL", "C.RUL"}) {
      dir.Write(name, kOld);
      ASSERT_TRUE(SetExactMtime(dir.At(name), kOldTime));
    }
  }
  TempDir dir;
};

// A file that another program holds open for writing is in use for a read
// of a rules file, for its tag or its rewrite, and nothing of it is read;
// other files are read as they are, and so is this one without a lease.
TEST_F(LeaseTest, AFileOpenForWritingIsInUseForARulesFileRead) {
  std::unique_ptr<Platform> platform = MakePosixPlatform(0, nullptr, nullptr);
  const int writer = ::open(dir.At("B.RUL").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  for (const ReadFor purpose : {ReadFor::Tag, ReadFor::Rewrite}) {
    std::unique_ptr<InputFile> file;
    const IoResult read = platform->OpenRead(dir.At("B.RUL"), &file, purpose);
    EXPECT_EQ(read.code, kDosSharingViolation);
    EXPECT_EQ(read.remark, kInUseRemark);
    EXPECT_EQ(file, nullptr);
  }
  EXPECT_TRUE(Read(*platform, dir.At("B.RUL"), ReadFor::Reading).ok());
  EXPECT_TRUE(Read(*platform, dir.At("A.RUL"), ReadFor::Rewrite).ok());
  std::unique_ptr<Platform> unleased =
      MakePosixPlatform(0, nullptr, nullptr, SwapMethod::Exchange, nullptr, LeaseUse::Never);
  EXPECT_TRUE(Read(*unleased, dir.At("B.RUL"), ReadFor::Rewrite).ok());
  ::close(writer);
  EXPECT_TRUE(Read(*platform, dir.At("B.RUL"), ReadFor::Rewrite).ok());
  EXPECT_EQ(dir.Read("B.RUL"), kOld);
}

// A writer opens the file between its read and its replacement: before the
// swap (the check before the rename, or the look before and after an
// exchange), right after the exchange (it opens the file read, now under
// the temporary name), or after the look that follows the exchange, with
// its name looked up before the exchange (its open is under way while the
// group's next file is swapped). The replacement is not made, or swapped
// back, before the lease goes: the writer's text lands in the file under
// its name, the file is in use, and in a group the other files are
// replaced.
enum class Moment { BeforeTheSwap, AfterTheExchange, AfterTheLook };
enum class Files { One, Group };
using WriterParam = std::tuple<Moment, Files, SwapMethod>;

class LeaseBreakTest : public LeaseTest, public ::testing::WithParamInterface<WriterParam> {};

TEST_P(LeaseBreakTest, TheWriterGetsTheFileUnderItsName) {
  const auto [moment, files, method] = GetParam();
  const struct stat read = StatOf(dir.At("B.RUL"));
  int renames = 0;
  int exchanges = 0;
  const int at = files == Files::One ? 1 : 2;  // B.RUL's
  pid_t writer = -1;
  bool broken = false;
  const auto write = [&](const std::string& path) {
    const int leased = LeasedDescriptor(read);
    ASSERT_GE(leased, 0) << "the file read is not leased";
    writer = StartWriter(path, kWritten);
    ASSERT_GT(writer, 0);
    broken = WaitForBreak(leased);
  };
  int looked = -1;  // AfterTheLook: B.RUL's name, looked up before its exchange
  const auto writeLate = [&] {
    const int leased = LeasedDescriptor(read);
    ASSERT_GE(leased, 0) << "the file read is not held any more";
    writer = StartLateWriter(looked, kWritten);
    ASSERT_GT(writer, 0);
    broken = WaitForBreak(leased);
  };
  std::unique_ptr<Platform> platform = MakePosixPlatform(
      0, nullptr,
      [&](const std::string&) {
        ++renames;
        if (renames == at && moment == Moment::BeforeTheSwap) write(dir.At("B.RUL"));
        if (renames == at && moment == Moment::AfterTheLook) {
          looked = ::open(dir.At("B.RUL").c_str(), O_PATH | O_CLOEXEC);
        }
        if (renames == at + 1 && moment == Moment::AfterTheLook) writeLate();
      },
      method,
      [&](const std::string& temporary) {
        if (++exchanges == at && moment == Moment::AfterTheExchange) write(temporary);
      });
  std::vector<std::string> names = {"B.RUL"};
  if (files == Files::Group) names = {"A.RUL", "B.RUL", "C.RUL"};
  std::vector<FileReplacement> group;
  for (const std::string& name : names) {
    std::shared_ptr<const FileOrigin> origin;
    ASSERT_TRUE(Read(*platform, dir.At(name), ReadFor::Rewrite, &origin).ok());
    group.push_back({dir.At(name), kNew, kOldTime, origin});
  }
  std::vector<ReplaceResult> results;
  if (files == Files::One) {
    results.push_back(platform->ReplaceFile(group[0].path, group[0].contents,
                                            &group[0].modifiedTime, &group[0].origin));
  } else {
    platform->ReplaceFiles(&group, &results, nullptr);
  }
  if (looked >= 0) ::close(looked);
  ASSERT_GT(writer, 0);
  EXPECT_TRUE(broken);
  EXPECT_EQ(WriterStatus(writer), 0);
  ASSERT_EQ(results.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    if (names[i] != "B.RUL") {
      EXPECT_TRUE(results[i].ok()) << results[i].reason;
      EXPECT_EQ(dir.Read(names[i]), kNew);
      continue;
    }
    EXPECT_EQ(results[i].code, kDosSharingViolation);
    EXPECT_EQ(results[i].remark, kInUseRemark);
    // The very file that was read, with the writer's text.
    EXPECT_EQ(dir.Read("B.RUL"), kWritten);
    EXPECT_EQ(StatOf(dir.At("B.RUL")).st_ino, read.st_ino);
  }
  std::vector<std::string> expected = names;
  if (files == Files::One) expected = {"A.RUL", "B.RUL", "C.RUL"};
  EXPECT_EQ(FolderNames(dir.path()), expected);  // no temporary file left
}

std::string WriterName(const ::testing::TestParamInfo<WriterParam>& info) {
  const Moment moment = std::get<0>(info.param);
  const Files files = std::get<1>(info.param);
  const SwapMethod method = std::get<2>(info.param);
  return std::string(moment == Moment::BeforeTheSwap      ? "BeforeTheSwap"
                     : moment == Moment::AfterTheExchange ? "AfterTheExchange"
                                                          : "AfterTheLook") +
         (files == Files::One ? "OneFile" : "Group") +
         (method == SwapMethod::Exchange ? "Exchange" : "Check");
}

INSTANTIATE_TEST_SUITE_P(
    Writers, LeaseBreakTest,
    ::testing::Values(WriterParam{Moment::BeforeTheSwap, Files::One, SwapMethod::Exchange},
                      WriterParam{Moment::BeforeTheSwap, Files::One, SwapMethod::CheckThenRename},
                      WriterParam{Moment::BeforeTheSwap, Files::Group, SwapMethod::Exchange},
                      WriterParam{Moment::BeforeTheSwap, Files::Group, SwapMethod::CheckThenRename},
                      WriterParam{Moment::AfterTheExchange, Files::One, SwapMethod::Exchange},
                      WriterParam{Moment::AfterTheExchange, Files::Group, SwapMethod::Exchange},
                      WriterParam{Moment::AfterTheLook, Files::Group, SwapMethod::Exchange}),
    WriterName);

// A writer waits for one group's replacement at most: the lease on a file
// swapped out is held until the group is settled (a writer whose open found
// it under its old name is caught then), and goes before the group is told;
// the lease on a file whose replacement failed goes at once.
TEST_F(LeaseTest, TheLeaseGoesOnceTheGroupIsSettled) {
  ::chmod(dir.At("C.RUL").c_str(), 0444);  // read-only: its replacement fails first
  const struct stat a = StatOf(dir.At("A.RUL"));
  const struct stat b = StatOf(dir.At("B.RUL"));
  const struct stat c = StatOf(dir.At("C.RUL"));
  std::vector<std::vector<bool>> leasedAtSwap;
  std::unique_ptr<Platform> platform = MakePosixPlatform(0, nullptr, [&](const std::string&) {
    leasedAtSwap.push_back({LeasedDescriptor(a) >= 0, LeasedDescriptor(b) >= 0});
  });
  std::vector<FileReplacement> group;
  for (const char* name : {"C.RUL", "A.RUL", "B.RUL"}) {
    std::shared_ptr<const FileOrigin> origin;
    ASSERT_TRUE(Read(*platform, dir.At(name), ReadFor::Rewrite, &origin).ok());
    group.push_back({dir.At(name), kNew, kOldTime, origin});
  }
  EXPECT_GE(LeasedDescriptor(c), 0);
  std::vector<ReplaceResult> results;
  std::vector<bool> cLeasedWhenTold;
  platform->ReplaceFiles(&group, &results, [&](size_t, const IoResult&) {
    cLeasedWhenTold.push_back(LeasedDescriptor(c) >= 0);
  });
  ::chmod(dir.At("C.RUL").c_str(), 0644);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].code, kDosAccessDenied);
  EXPECT_TRUE(results[1].ok());
  EXPECT_TRUE(results[2].ok());
  EXPECT_EQ(cLeasedWhenTold, (std::vector<bool>{false, false, false}));
  // At A's swap both are held, and at B's too: A waits to be settled.
  EXPECT_EQ(leasedAtSwap, (std::vector<std::vector<bool>>{{true, true}, {true, true}}));
  EXPECT_EQ(LeasedDescriptor(b), -1);
  EXPECT_TRUE(DescriptorsOn(a).empty());
  EXPECT_TRUE(DescriptorsOn(b).empty());
}

// A read for the tag only holds the lease while the file is read; a read for
// a rewrite holds it with its origin, until the origin lets it go.
TEST_F(LeaseTest, AReadHoldsTheLeaseOnlyAsLongAsItMayLeadToAReplacement) {
  std::unique_ptr<Platform> platform = MakePosixPlatform(0, nullptr, nullptr);
  const struct stat a = StatOf(dir.At("A.RUL"));
  {
    std::unique_ptr<InputFile> file;
    ASSERT_TRUE(platform->OpenRead(dir.At("A.RUL"), &file, ReadFor::Tag).ok());
    EXPECT_GE(LeasedDescriptor(a), 0);
  }
  EXPECT_TRUE(DescriptorsOn(a).empty());
  std::shared_ptr<const FileOrigin> origin;
  ASSERT_TRUE(Read(*platform, dir.At("A.RUL"), ReadFor::Rewrite, &origin).ok());
  EXPECT_GE(LeasedDescriptor(a), 0);
  origin->Release();
  EXPECT_TRUE(DescriptorsOn(a).empty());
  // Let go, it is still replaced only while its name holds the text read.
  EXPECT_TRUE(platform->ReplaceFile(dir.At("A.RUL"), kNew, &kOldTime, &origin).ok());
  EXPECT_EQ(dir.Read("A.RUL"), kNew);
}

// A run lets go of each file as soon as it knows that no replacement
// follows: a file already in order is not held while a group waits for its
// replacement, and after the run no rules file is held at all.
class LeaseRunTest : public testing::RulesFixture {};

TEST_F(LeaseRunTest, ARunHoldsNoFileThatWaitsForNoReplacement) {
  const std::string reason = NoLeasesHere(dir);
  if (!reason.empty()) GTEST_SKIP() << reason;
  AddRulesFile("A.RUL", "Area        : GER.A\r\n");
  AddRulesFile("B.RUL", "Area: ger.b\r\n");
  AddRulesFile("C.RUL", "Area        : GER.C\r\n");
  const struct stat a = StatOf(RulesPath("A.RUL"));
  const struct stat b = StatOf(RulesPath("B.RUL"));
  const struct stat c = StatOf(RulesPath("C.RUL"));
  // B.RUL waits in the group while C.RUL is read and found in order.
  std::vector<std::vector<bool>> heldAtTheReplacement;
  platform.On(testing::PlatformOp::ReplaceFile).Before([&](testing::PlatformCall&) {
    heldAtTheReplacement.push_back(
        {LeasedDescriptor(a) >= 0, LeasedDescriptor(b) >= 0, LeasedDescriptor(c) >= 0});
  });
  ProcessRulesFiles(ctx);
  EXPECT_EQ(heldAtTheReplacement, (std::vector<std::vector<bool>>{{false, true, false}}));
  EXPECT_TRUE(DescriptorsOn(a).empty());
  EXPECT_TRUE(DescriptorsOn(b).empty());
  EXPECT_TRUE(DescriptorsOn(c).empty());
  EXPECT_EQ(dir.Read("rules/B.RUL"), "Area        : GER.B\r\n");
}

#else

TEST(LeaseTest, NeedsLinuxLeases) {
  GTEST_SKIP() << "this system has no read leases";
}

#endif

}  // namespace
}  // namespace tagmend
