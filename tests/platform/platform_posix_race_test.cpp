// The POSIX platform beside a tosser: a rules file changed, removed or
// swapped between its read and its replacement is left as the tosser left
// it, and only the file that was read is ever replaced, where the read found
// it, and only while its name holds the very text that was read. The
// changes are made through the replacement's hooks, at the moment the new
// file is complete and about to take the old one's place, right after an
// exchange, or before the replacement starts; both ways of taking the place
// (the exchange of Linux and the check before the rename) and both the
// one-file and the grouped replacement are tried. A writer that opens the
// file meanwhile (a child process, which waits for the run's lease) gets
// the file back under its name.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_posix.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace tagmend {
namespace {

using testing::ExactMtime;
using testing::ReadWholeFile;
using testing::SetExactMtime;
using testing::TempDir;

const std::string kOld = "Area: ger.old\r\nThe old text.\r\n";
const std::string kNew = "Area        : GER.OLD\r\nThe old text.\r\n";
const std::string kFresh = "Area        : GER.NEW\r\nRules that came in with the mail.\r\n";
const std::string kSecret = "precious\n";
const FileTime kOldTime{1000000000, 123456789};
const FileTime kTossedTime{1100000000, 5};

// The file read whole, as a run reads a rules file for its rewrite, and its
// origin.
std::shared_ptr<const FileOrigin> ReadOrigin(Platform& platform, const std::string& path) {
  std::unique_ptr<InputFile> file;
  EXPECT_TRUE(platform.OpenRead(path, &file, ReadFor::Rewrite).ok()) << path;
  if (!file) return nullptr;
  char buffer[4096];
  size_t got = 0;
  while (file->Read(buffer, sizeof buffer, &got).ok() && got > 0) {
  }
  return file->origin();
}

struct stat LstatOf(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st;
}

std::set<std::string> NamesIn(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.insert(e.path().filename().string());
  }
  return names;
}

// What a tosser (or an attacker) does to the file, and what the file must
// then be: the replacement is refused unless the name still holds the text
// that was read, with its time.
enum class Tosser {
  Nothing,           // the new text goes in
  RewritesInPlace,   // the same file, another text and time
  Touches,           // the same file and text, another time
  RenamesACopyOver,  // another file with the same text and time: the new text goes in
  Removes,           // nothing there: it is not brought back
  SwapsInALink,      // a link to another file: nothing is written through it
  SwapsInAFolder,
  // In place, each found by one part of the comparison alone (on a file
  // system that keeps whole seconds, the time says nothing):
  RewritesKeepingSizeAndTime,  // another text of the same size, the time set back: the text
  AppendsKeepingTheTime,       // a line more, the time set back: the size
  TouchesWithinTheSecond,      // the same text, a nanosecond later: the nanoseconds
};

// Whether the replacement is to be left undone.
bool Refused(Tosser t) {
  return t != Tosser::Nothing && t != Tosser::RenamesACopyOver;
}

// Whether the tosser opens the file for writing: from the process that read
// it that would wait for the lease (LeaseTest has such writers in a process
// of their own), so these go without leases, as on a system that has none.
bool WritesInPlace(Tosser t) {
  return t == Tosser::RewritesInPlace || t == Tosser::RewritesKeepingSizeAndTime ||
         t == Tosser::AppendsKeepingTheTime;
}

const std::string kSameSize = "Area: ger.old\r\nThe new text.\r\n";
const FileTime kWithinTheSecond{kOldTime.seconds, kOldTime.nanoseconds + 1};

const char* Name(Tosser t) {
  switch (t) {
    case Tosser::Nothing:
      return "Nothing";
    case Tosser::RewritesInPlace:
      return "RewritesInPlace";
    case Tosser::Touches:
      return "Touches";
    case Tosser::RenamesACopyOver:
      return "RenamesACopyOver";
    case Tosser::Removes:
      return "Removes";
    case Tosser::SwapsInALink:
      return "SwapsInALink";
    case Tosser::SwapsInAFolder:
      return "SwapsInAFolder";
    case Tosser::RewritesKeepingSizeAndTime:
      return "RewritesKeepingSizeAndTime";
    case Tosser::AppendsKeepingTheTime:
      return "AppendsKeepingTheTime";
    case Tosser::TouchesWithinTheSecond:
      return "TouchesWithinTheSecond";
  }
  return "?";
}

// Writes `bytes` into the file in place (truncated first, or at its end).
void WriteInPlace(const std::string& path, const std::string& bytes, bool append) {
  const int fd = ::open(path.c_str(), O_WRONLY | (append ? O_APPEND : O_TRUNC));
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// What the tosser does to the file at `path`.
void Toss(Tosser t, const TempDir& dir, const std::string& path) {
  switch (t) {
    case Tosser::Nothing:
      break;
    case Tosser::RewritesInPlace:
      WriteInPlace(path, kFresh, false);
      ASSERT_TRUE(SetExactMtime(path, kTossedTime));
      break;
    case Tosser::RewritesKeepingSizeAndTime:
      ASSERT_EQ(kSameSize.size(), kOld.size());
      WriteInPlace(path, kSameSize, false);
      ASSERT_TRUE(SetExactMtime(path, kOldTime));
      break;
    case Tosser::AppendsKeepingTheTime:
      WriteInPlace(path, "One more rule.\r\n", true);
      ASSERT_TRUE(SetExactMtime(path, kOldTime));
      break;
    case Tosser::TouchesWithinTheSecond:
      ASSERT_TRUE(SetExactMtime(path, kWithinTheSecond));
      break;
    case Tosser::Touches:
      ASSERT_TRUE(SetExactMtime(path, kTossedTime));
      break;
    case Tosser::RenamesACopyOver:
      dir.Write("copy.tmp", kOld);
      ASSERT_TRUE(SetExactMtime(dir.At("copy.tmp"), kOldTime));
      ASSERT_EQ(::rename(dir.At("copy.tmp").c_str(), path.c_str()), 0);
      break;
    case Tosser::Removes:
      ASSERT_EQ(::unlink(path.c_str()), 0);
      break;
    case Tosser::SwapsInALink:
      ASSERT_EQ(::symlink("secret/key", dir.At("link.tmp").c_str()), 0);
      ASSERT_EQ(::rename(dir.At("link.tmp").c_str(), path.c_str()), 0);
      break;
    case Tosser::SwapsInAFolder:
      ASSERT_EQ(::unlink(path.c_str()), 0);
      ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
      break;
  }
}

// What the name holds after the tosser: the new text where the replacement
// went on, else what the tosser left.
void ExpectAsTheTosserLeftIt(Tosser t, const TempDir& dir, const std::string& name) {
  const std::string path = dir.At(name);
  const struct stat st = LstatOf(path);
  switch (t) {
    case Tosser::Nothing:
    case Tosser::RenamesACopyOver:
      EXPECT_EQ(ReadWholeFile(path), kNew);
      EXPECT_TRUE(ExactMtime(path) == kOldTime);
      break;
    case Tosser::RewritesInPlace:
      EXPECT_EQ(ReadWholeFile(path), kFresh);
      EXPECT_TRUE(ExactMtime(path) == kTossedTime);
      break;
    case Tosser::Touches:
      EXPECT_EQ(ReadWholeFile(path), kOld);
      EXPECT_TRUE(ExactMtime(path) == kTossedTime);
      break;
    case Tosser::RewritesKeepingSizeAndTime:
      EXPECT_EQ(ReadWholeFile(path), kSameSize);
      EXPECT_TRUE(ExactMtime(path) == kOldTime);
      break;
    case Tosser::AppendsKeepingTheTime:
      EXPECT_EQ(ReadWholeFile(path), kOld + "One more rule.\r\n");
      EXPECT_TRUE(ExactMtime(path) == kOldTime);
      break;
    case Tosser::TouchesWithinTheSecond:
      EXPECT_EQ(ReadWholeFile(path), kOld);
      EXPECT_TRUE(ExactMtime(path) == kWithinTheSecond);
      break;
    case Tosser::Removes:
      EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path)));
      break;
    case Tosser::SwapsInALink:
      EXPECT_TRUE(S_ISLNK(st.st_mode));
      break;
    case Tosser::SwapsInAFolder:
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      break;
  }
  EXPECT_EQ(dir.Read("secret/key"), kSecret);
}

// Before the replacement is asked for; at the rename of a file of the same
// group before it (its new text written already); at its own rename; right
// after its exchange, to the file that came out (as a write in place that
// lands in that moment).
enum class When { BeforeTheReplacement, AtAnEarlierRename, AtTheRename, AfterTheExchange };
enum class Path { OneFile, Group };

using RaceParam = std::tuple<Tosser, When, Path, SwapMethod>;

std::string RaceName(const ::testing::TestParamInfo<RaceParam>& info) {
  const Tosser tosser = std::get<0>(info.param);
  const When when = std::get<1>(info.param);
  const Path path = std::get<2>(info.param);
  const SwapMethod method = std::get<3>(info.param);
  const char* moment = when == When::AtTheRename         ? "AtTheRename"
                       : when == When::AtAnEarlierRename ? "AtAnEarlierRename"
                       : when == When::AfterTheExchange  ? "AfterTheExchange"
                                                         : "BeforeTheReplacement";
  return std::string(Name(tosser)) + moment + (path == Path::OneFile ? "OneFile" : "Group") +
         (method == SwapMethod::Exchange ? "Exchange" : "Check");
}

class RaceTest : public ::testing::TestWithParam<RaceParam> {};

TEST_P(RaceTest, OnlyTheUnchangedFileThatWasReadIsReplaced) {
  const auto [tosser, when, path, method] = GetParam();
  TempDir dir;
  dir.MakeDir("secret");
  dir.Write("secret/key", kSecret);
  for (const char* name : {"A.RUL", "B.RUL", "C.RUL"}) {
    dir.Write(name, kOld);
    ASSERT_TRUE(SetExactMtime(dir.At(name), kOldTime));
  }
  // B.RUL is the one the tosser gets at: the only one with the one-file call,
  // the second of three in a group.
  int renames = 0;
  int exchanges = 0;
  int tossAt = path == Path::OneFile ? 1 : 2;
  if (when == When::AtAnEarlierRename) tossAt = 1;
  const bool atRename = when == When::AtTheRename || when == When::AtAnEarlierRename;
  std::unique_ptr<Platform> platform = MakePosixPlatform(
      0, nullptr,
      [&](const std::string&) {
        if (++renames == tossAt && atRename) Toss(tosser, dir, dir.At("B.RUL"));
      },
      method,
      [&](const std::string& temporary) {
        if (++exchanges == tossAt && when == When::AfterTheExchange) {
          Toss(tosser, dir, temporary);
        }
      },
      WritesInPlace(tosser) ? LeaseUse::Never : LeaseUse::WhereTheSystemHasThem);
  std::vector<std::string> names = {"B.RUL"};
  if (path == Path::Group) names = {"A.RUL", "B.RUL", "C.RUL"};
  std::vector<FileReplacement> group;
  for (const std::string& name : names) {
    group.push_back({dir.At(name), kNew, kOldTime, ReadOrigin(*platform, dir.At(name))});
  }
  if (when == When::BeforeTheReplacement) Toss(tosser, dir, dir.At("B.RUL"));

  std::vector<ReplaceResult> results;
  if (path == Path::OneFile) {
    results.push_back(platform->ReplaceFile(group[0].path, group[0].contents,
                                            &group[0].modifiedTime, &group[0].origin));
  } else {
    platform->ReplaceFiles(&group, &results, nullptr);
  }
  ASSERT_EQ(results.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    if (names[i] == "B.RUL" && Refused(tosser)) {
      EXPECT_EQ(results[i].code, kDosAccessDenied);
      EXPECT_EQ(results[i].remark, kChangedDuringRunRemark);
      ExpectAsTheTosserLeftIt(tosser, dir, "B.RUL");
      continue;
    }
    EXPECT_TRUE(results[i].ok()) << results[i].reason;
    EXPECT_EQ(results[i].remark, "");
    ExpectAsTheTosserLeftIt(names[i] == "B.RUL" ? tosser : Tosser::Nothing, dir, names[i]);
    // The origin now stands for the new file.
    ASSERT_NE(group[i].origin, nullptr);
    EXPECT_EQ(group[i].origin->identity.inode, LstatOf(dir.At(names[i])).st_ino);
  }
  std::set<std::string> expected = {"A.RUL", "B.RUL", "C.RUL", "secret"};
  if (tosser == Tosser::Removes) expected.erase("B.RUL");
  EXPECT_EQ(NamesIn(dir.path()), expected);  // no temporary file left
}

INSTANTIATE_TEST_SUITE_P(
    Tossers, RaceTest,
    ::testing::Combine(::testing::Values(Tosser::Nothing, Tosser::RewritesInPlace, Tosser::Touches,
                                         Tosser::RenamesACopyOver, Tosser::Removes,
                                         Tosser::SwapsInALink, Tosser::SwapsInAFolder,
                                         Tosser::RewritesKeepingSizeAndTime,
                                         Tosser::AppendsKeepingTheTime,
                                         Tosser::TouchesWithinTheSecond),
                       ::testing::Values(When::BeforeTheReplacement, When::AtTheRename),
                       ::testing::Values(Path::OneFile, Path::Group),
                       ::testing::Values(SwapMethod::Exchange, SwapMethod::CheckThenRename)),
    RaceName);

INSTANTIATE_TEST_SUITE_P(
    TossersInAGroup, RaceTest,
    ::testing::Combine(::testing::Values(Tosser::RewritesInPlace, Tosser::Touches,
                                         Tosser::RenamesACopyOver, Tosser::Removes,
                                         Tosser::SwapsInALink, Tosser::SwapsInAFolder,
                                         Tosser::RewritesKeepingSizeAndTime,
                                         Tosser::AppendsKeepingTheTime,
                                         Tosser::TouchesWithinTheSecond),
                       ::testing::Values(When::AtAnEarlierRename), ::testing::Values(Path::Group),
                       ::testing::Values(SwapMethod::Exchange, SwapMethod::CheckThenRename)),
    RaceName);

// A change in place that lands between the exchange and the look at the
// file that came out: that file goes back under its name as the tosser left
// it (another file put there, a link or a folder, the moment after the
// exchange, would stand under the temporary name, not the file's).
INSTANTIATE_TEST_SUITE_P(
    TossersAfterTheExchange, RaceTest,
    ::testing::Combine(
        ::testing::Values(Tosser::Nothing, Tosser::RewritesInPlace, Tosser::Touches,
                          Tosser::RenamesACopyOver, Tosser::RewritesKeepingSizeAndTime,
                          Tosser::AppendsKeepingTheTime, Tosser::TouchesWithinTheSecond),
        ::testing::Values(When::AfterTheExchange), ::testing::Values(Path::OneFile, Path::Group),
        ::testing::Values(SwapMethod::Exchange)),
    RaceName);

// The folder a file was read in is the one its replacement works in, and
// the name the read found there: moving the folder away and putting a new
// one under its name, or pointing the link the read went through elsewhere,
// leads the replacement nowhere else.
TEST(HeldFolderTest, TheReplacementWorksWhereTheReadFoundTheFile) {
  std::unique_ptr<Platform> platform = MakePosixPlatform(0, nullptr, nullptr);
  TempDir dir;
  dir.MakeDir("rules");
  dir.Write("rules/A.RUL", kOld);
  dir.MakeDir("real");
  dir.Write("real/L.RUL", kOld);
  ASSERT_EQ(::symlink("../real/L.RUL", dir.At("rules/L.RUL").c_str()), 0);
  std::shared_ptr<const FileOrigin> a = ReadOrigin(*platform, dir.At("rules/A.RUL"));
  std::shared_ptr<const FileOrigin> l = ReadOrigin(*platform, dir.At("rules/L.RUL"));

  ASSERT_EQ(::rename(dir.At("rules").c_str(), dir.At("moved").c_str()), 0);
  dir.MakeDir("rules");
  dir.Write("rules/A.RUL", kFresh);
  dir.MakeDir("other");
  dir.Write("other/L.RUL", kFresh);
  ASSERT_EQ(::symlink("../other/L.RUL", dir.At("rules/L.RUL").c_str()), 0);

  EXPECT_TRUE(platform->ReplaceFile(dir.At("rules/A.RUL"), kNew, nullptr, &a).ok());
  EXPECT_TRUE(platform->ReplaceFile(dir.At("rules/L.RUL"), kNew, nullptr, &l).ok());
  EXPECT_EQ(dir.Read("moved/A.RUL"), kNew);
  EXPECT_EQ(dir.Read("real/L.RUL"), kNew);
  EXPECT_EQ(dir.Read("rules/A.RUL"), kFresh);
  EXPECT_EQ(dir.Read("other/L.RUL"), kFresh);
  EXPECT_TRUE(S_ISLNK(LstatOf(dir.At("moved/L.RUL")).st_mode));
}

// The new file has the time asked for before it takes the old one's place:
// at the moment of the swap (and right after an exchange, under the name)
// it carries it, so no moment shows the new text with a new time.
TEST(HeldFolderTest, TheNewFileHasItsTimeBeforeItTakesThePlace) {
  for (const SwapMethod method : {SwapMethod::Exchange, SwapMethod::CheckThenRename}) {
    TempDir dir;
    dir.Write("A.RUL", kOld);
    ASSERT_TRUE(SetExactMtime(dir.At("A.RUL"), kTossedTime));
    std::vector<FileTime> seen;
    std::unique_ptr<Platform> platform = MakePosixPlatform(
        0, nullptr, [&](const std::string& temporary) { seen.push_back(ExactMtime(temporary)); },
        method, [&](const std::string&) { seen.push_back(ExactMtime(dir.At("A.RUL"))); });
    std::shared_ptr<const FileOrigin> origin = ReadOrigin(*platform, dir.At("A.RUL"));
    ASSERT_TRUE(platform->ReplaceFile(dir.At("A.RUL"), kNew, &kOldTime, &origin).ok());
    const std::vector<FileTime> expected(method == SwapMethod::Exchange ? 2 : 1, kOldTime);
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(dir.Read("A.RUL"), kNew);
    EXPECT_TRUE(ExactMtime(dir.At("A.RUL")) == kOldTime);
  }
}

// A file replaced twice in a run (a mended text, then a header): the second
// replacement finds the first one's file, as its origin says.
TEST(HeldFolderTest, ASecondReplacementFindsTheFirstOnesFileAndItsTimeIsSetThere) {
  std::unique_ptr<Platform> platform = MakePosixPlatform(0, nullptr, nullptr);
  TempDir dir;
  dir.Write("A.RUL", kOld);
  std::shared_ptr<const FileOrigin> origin = ReadOrigin(*platform, dir.At("A.RUL"));
  ASSERT_TRUE(platform->ReplaceFile(dir.At("A.RUL"), kNew, &kOldTime, &origin).ok());
  ASSERT_TRUE(platform->ReplaceFile(dir.At("A.RUL"), kFresh, &kTossedTime, &origin).ok());
  EXPECT_EQ(dir.Read("A.RUL"), kFresh);
  EXPECT_TRUE(ExactMtime(dir.At("A.RUL")) == kTossedTime);

  // Another file under the name by now: it is not replaced, and keeps its
  // own time.
  dir.Write("n.tmp", kOld);
  ASSERT_TRUE(SetExactMtime(dir.At("n.tmp"), kOldTime));
  ASSERT_EQ(::rename(dir.At("n.tmp").c_str(), dir.At("A.RUL").c_str()), 0);
  EXPECT_EQ(platform->ReplaceFile(dir.At("A.RUL"), kNew, &kTossedTime, &origin).remark,
            kChangedDuringRunRemark);
  EXPECT_EQ(dir.Read("A.RUL"), kOld);
  EXPECT_TRUE(ExactMtime(dir.At("A.RUL")) == kOldTime);
}

// Symbolic links at a name the program opens or creates, as a root run finds
// them in folders of the FidoNet user (4321): a link is followed when it is
// the running user's own or belongs to the owner of the file it leads to,
// every link of a chain; a link that leads nowhere only when it is the
// running user's own. Otherwise each call fails with code 5 and nothing is
// read, written or made through the link.
struct LinkCase {
  const char* name;
  std::vector<uid_t> links;  // the owners of the chain from the name on
  int fileOwner;             // the owner of the file at its end; -1: there is none
  bool followed;
};

void PrintTo(const LinkCase& c, std::ostream* os) {
  *os << c.name;
}

class LinkRuleTest : public ::testing::TestWithParam<LinkCase> {};

TEST_P(LinkRuleTest, ALinkIsFollowedOnlyAsItsOwnersAllow) {
  if (::geteuid() != 0) GTEST_SKIP() << "links of other users need root to make";
  const LinkCase& c = GetParam();
  TempDir dir;
  dir.MakeDir("rules");
  dir.MakeDir("links");
  dir.MakeDir("target");
  const std::string file = dir.At("target/T.RUL");
  if (c.fileOwner >= 0) {
    dir.Write("target/T.RUL", kOld);
    ASSERT_EQ(::chown(file.c_str(), static_cast<uid_t>(c.fileOwner), 0), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    ASSERT_TRUE(SetExactMtime(file, kOldTime));
  }
  // rules/X.RUL -> links/L1 -> ... -> target/T.RUL
  for (size_t i = 0; i < c.links.size(); ++i) {
    const std::string at = i == 0 ? dir.At("rules/X.RUL") : dir.At("links/L" + std::to_string(i));
    const std::string to =
        i + 1 == c.links.size() ? "../target/T.RUL" : "../links/L" + std::to_string(i + 1);
    ASSERT_EQ(::symlink(to.c_str(), at.c_str()), 0);
    ASSERT_EQ(::lchown(at.c_str(), c.links[i], 0), 0);
  }
  const std::string name = dir.At("rules/X.RUL");
  std::unique_ptr<Platform> platform = MakePosixPlatform(0, nullptr, nullptr);

  std::unique_ptr<InputFile> input;
  const IoResult read = platform->OpenRead(name, &input);
  input.reset();
  std::unique_ptr<AppendFile> log;
  const IoResult appended = platform->OpenAppend(name, &log);
  if (log) {
    ASSERT_TRUE(log->Append("appended\r\n").ok());
  }
  log.reset();
  const ReplaceResult replaced = platform->ReplaceFile(name, kNew, &kOldTime);

  if (!c.followed) {
    // A link that leads nowhere has nothing to read.
    const int code = c.fileOwner >= 0 ? kDosAccessDenied : kDosFileNotFound;
    EXPECT_EQ(read.code, code);
    EXPECT_EQ(appended.code, kDosAccessDenied);
    EXPECT_EQ(replaced.code, kDosAccessDenied);
    if (c.fileOwner >= 0) {
      EXPECT_EQ(dir.Read("target/T.RUL"), kOld);
      EXPECT_TRUE(ExactMtime(file) == kOldTime);
      EXPECT_EQ(LstatOf(file).st_uid, static_cast<uid_t>(c.fileOwner));
    } else {
      EXPECT_EQ(NamesIn(dir.At("target")), std::set<std::string>{});
    }
  } else if (c.fileOwner >= 0) {
    EXPECT_TRUE(read.ok()) << read.reason;
    EXPECT_TRUE(appended.ok()) << appended.reason;
    EXPECT_TRUE(replaced.ok()) << replaced.reason;
    EXPECT_EQ(dir.Read("target/T.RUL"), kNew);
    EXPECT_EQ(LstatOf(file).st_uid, static_cast<uid_t>(c.fileOwner));
  } else {
    // To read, there is nothing; to append or replace, the file is made.
    EXPECT_EQ(read.code, kDosFileNotFound);
    EXPECT_TRUE(appended.ok()) << appended.reason;
    EXPECT_TRUE(replaced.ok()) << replaced.reason;
    EXPECT_EQ(dir.Read("target/T.RUL"), kNew);
  }
  EXPECT_TRUE(S_ISLNK(LstatOf(name).st_mode));  // the link itself stays
  EXPECT_EQ(NamesIn(dir.At("rules")), std::set<std::string>{"X.RUL"});
}

constexpr uid_t kRoot = 0;
constexpr uid_t kFido = 4321;
constexpr uid_t kOther = 4322;

INSTANTIATE_TEST_SUITE_P(
    Chains, LinkRuleTest,
    ::testing::Values(LinkCase{"OwnLinkToAnotherUsersFile", {kRoot}, kFido, true},
                      LinkCase{"LinkOfTheFilesOwner", {kFido}, kFido, true},
                      LinkCase{"AnotherUsersLinkToOwnFile", {kFido}, kRoot, false},
                      LinkCase{"AnotherUsersLinkToAThirdUsersFile", {kFido}, kOther, false},
                      LinkCase{"OwnLinkToNothing", {kRoot}, -1, true},
                      LinkCase{"AnotherUsersLinkToNothing", {kFido}, -1, false},
                      LinkCase{"OwnLinkThenAnotherUsersToOwnFile", {kRoot, kFido}, kRoot, false},
                      LinkCase{"ChainOfTheFilesOwner", {kFido, kFido}, kFido, true},
                      LinkCase{"ChainWithAThirdUsersLink", {kFido, kOther}, kFido, false},
                      LinkCase{"OwnChainToNothing", {kRoot, kRoot}, -1, true},
                      LinkCase{"ChainToNothingWithAnotherUsersLink", {kRoot, kFido}, -1, false}),
    [](const ::testing::TestParamInfo<LinkCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tagmend
