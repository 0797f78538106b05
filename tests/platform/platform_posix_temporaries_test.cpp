// The sweep of the temporary files that ended runs left, on a real folder:
// a file under its own name (the inode it was made with) goes; a file that
// an exchange swapped out goes back under its name while that name holds
// the ended run's file (the inode and the text's fingerprint that the
// temporary name gives); anything else stays, and every file dealt with is
// told. The texts' fingerprints were worked out apart, by hand.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace tagmend {
namespace {

using testing::FolderNames;
using testing::SetAppendOnly;
using testing::SystemPlatform;
using testing::TempDir;

const std::string kRunText = "the run's text\r\n";
const std::string kRunFingerprint = "20f2f70b1671bee9";
const std::string kTossed = "the tosser's text\r\n";

ino_t InodeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

// The temporary name a run gives the file it made as `path`'s, for a text
// with `fingerprint`.
std::string OwnName(const std::string& path, const std::string& fingerprint) {
  return ".tagmend-i" + std::to_string(InodeOf(path)) + "-" + fingerprint;
}

// What a run killed right after the exchange of `name` in `dir` leaves: its
// new text under `name`, the file that was there under its temporary name.
// Returns that name.
std::string KilledAfterExchange(const TempDir& dir, const std::string& name,
                                const std::string& runText, const std::string& fingerprint) {
  dir.Write("run-file", runText);
  const std::string temporary = OwnName(dir.At("run-file"), fingerprint);
  EXPECT_EQ(::rename(dir.At(name).c_str(), dir.At(temporary).c_str()), 0);
  EXPECT_EQ(::rename(dir.At("run-file").c_str(), dir.At(name).c_str()), 0);
  return temporary;
}

std::vector<std::pair<TemporaryNote::Kind, std::string>> Sweep(const TempDir& dir) {
  std::vector<TemporaryNote> notes;
  EXPECT_TRUE(SystemPlatform().RemoveStaleTemporaries(dir.path(), &notes).ok());
  std::vector<std::pair<TemporaryNote::Kind, std::string>> told;
  for (const TemporaryNote& note : notes) {
    told.emplace_back(note.kind, note.name);
    EXPECT_EQ(note.code, note.kind == TemporaryNote::Kind::NotRemoved ? kDosAccessDenied : kDosOk)
        << note.name;
  }
  return told;
}

using Told = std::vector<std::pair<TemporaryNote::Kind, std::string>>;

TEST(SwappedOutFileTest, GoesBackWhileItsNameHoldsTheEndedRunsFileUnchanged) {
  TempDir dir;
  dir.Write("FOO.RUL", kTossed);
  const ino_t tossed = InodeOf(dir.At("FOO.RUL"));
  const std::string temporary = KilledAfterExchange(dir, "FOO.RUL", kRunText, kRunFingerprint);

  EXPECT_EQ(Sweep(dir), (Told{{TemporaryNote::Kind::PutBack, "FOO.RUL"}}));
  EXPECT_EQ(dir.Read("FOO.RUL"), kTossed);
  EXPECT_EQ(InodeOf(dir.At("FOO.RUL")), tossed);  // the very file, not a copy
  EXPECT_EQ(FolderNames(dir.path()), std::vector<std::string>{"FOO.RUL"});
}

// Whatever stands under the name now is not the ended run's file as it
// made it: the swapped-out file stays where it is, and is told.
struct LeftCase {
  const char* name;
  void (*change)(const TempDir& dir);  // what became of FOO.RUL after the kill
  std::vector<std::string> names;      // the folder afterwards, the temporary left out
};

void PrintTo(const LeftCase& c, std::ostream* os) {
  *os << c.name;
}

class SwappedOutLeftTest : public ::testing::TestWithParam<LeftCase> {};

TEST_P(SwappedOutLeftTest, StaysAndIsTold) {
  const LeftCase& c = GetParam();
  TempDir dir;
  dir.Write("FOO.RUL", kTossed);
  const std::string temporary = KilledAfterExchange(dir, "FOO.RUL", kRunText, kRunFingerprint);
  c.change(dir);
  const std::string foo = dir.Exists("FOO.RUL") ? dir.Read("FOO.RUL") : "";

  EXPECT_EQ(Sweep(dir), (Told{{TemporaryNote::Kind::LeftSwappedOut, temporary}}));
  EXPECT_EQ(dir.Read(temporary), kTossed);
  if (!foo.empty()) {
    EXPECT_EQ(dir.Read("FOO.RUL"), foo);
  }
  std::vector<std::string> names = c.names;
  names.push_back(temporary);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(FolderNames(dir.path()), names);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, SwappedOutLeftTest,
    ::testing::Values(
        // A tosser wrote into the run's file in place.
        LeftCase{"WrittenInPlace",
                 [](const TempDir& dir) {
                   testing::WriteWholeFile(dir.At("FOO.RUL"), "the run's text, and more\r\n");
                 },
                 {"FOO.RUL"}},
        // A tosser renamed another file over it.
        LeftCase{"ReplacedByAnother",
                 [](const TempDir& dir) {
                   dir.Write("other", kRunText);
                   ASSERT_EQ(::rename(dir.At("other").c_str(), dir.At("FOO.RUL").c_str()), 0);
                 },
                 {"FOO.RUL"}},
        LeftCase{"Removed",
                 [](const TempDir& dir) { ASSERT_EQ(::unlink(dir.At("FOO.RUL").c_str()), 0); },
                 {}},
        // Two names hold it: which one it came from cannot be told.
        LeftCase{"UnderTwoNames",
                 [](const TempDir& dir) {
                   ASSERT_EQ(::link(dir.At("FOO.RUL").c_str(), dir.At("BAR.RUL").c_str()), 0);
                 },
                 {"BAR.RUL", "FOO.RUL"}}),
    [](const ::testing::TestParamInfo<LeftCase>& p) { return std::string(p.param.name); });

// The run that made the file under FOO.RUL holds its lock: it is at work,
// between its exchange and its swap back, and its files stay untold.
TEST(SwappedOutFileTest, OfARunAtWorkStaysUntold) {
  TempDir dir;
  dir.Write("FOO.RUL", kTossed);
  const std::string temporary = KilledAfterExchange(dir, "FOO.RUL", kRunText, kRunFingerprint);
  const int lock = ::open(dir.At("FOO.RUL").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(Sweep(dir), Told{});
  ::close(lock);
  EXPECT_EQ(dir.Read(temporary), kTossed);
  EXPECT_EQ(dir.Read("FOO.RUL"), kRunText);
}

// Two runs killed in exchanges of one name: the later one's swapped-out
// file is the earlier one's new file. Put back in turn, the name holds
// again what it held before either run.
TEST(SwappedOutFileTest, TwoRunsKilledInExchangesOfOneNameAreUndoneInTurn) {
  TempDir dir;
  dir.Write("FOO.RUL", kTossed);
  const std::string first =
      KilledAfterExchange(dir, "FOO.RUL", "text of run X\r\n", "a847af0f48328f55");
  const std::string second =
      KilledAfterExchange(dir, "FOO.RUL", "text of run Y\r\n", "e61b6902874c3f64");
  Told expected = {{TemporaryNote::Kind::PutBack, "FOO.RUL"},
                   {TemporaryNote::Kind::PutBack, "FOO.RUL"}};
  EXPECT_EQ(Sweep(dir), expected);
  EXPECT_EQ(dir.Read("FOO.RUL"), kTossed);
  EXPECT_EQ(FolderNames(dir.path()), std::vector<std::string>{"FOO.RUL"});
  EXPECT_NE(first, second);
}

// Planted by another user who may make files in the folder (a sticky spool
// folder): a name of the temporary form, with the inode number and the
// fingerprint of someone's rules file (both can be worked out by anyone who
// may read it), on a file that was never swapped out of that name. Nothing
// of the sort moves a file under the rules file's name or removes one: the
// plant stays, told as not provably stale, and the rules file as it was.
struct PlantCase {
  const char* name;
  bool needsRoot;
  // Makes FOO.RUL (holding kRunText) and the plant beside it; returns the
  // plant's name.
  std::string (*plant)(const TempDir& dir);
};

void PrintTo(const PlantCase& c, std::ostream* os) {
  *os << c.name;
}

constexpr uid_t kBob = 2001;
constexpr uid_t kAlice = 2002;

class PlantedTemporaryTest : public ::testing::TestWithParam<PlantCase> {};

TEST_P(PlantedTemporaryTest, StaysAndMovesNothing) {
  const PlantCase& c = GetParam();
  if (c.needsRoot && ::geteuid() != 0) GTEST_SKIP() << "only root can give files to other users";
  TempDir dir;
  const std::string planted = c.plant(dir);
  ASSERT_FALSE(planted.empty());
  const struct stat foo = [&] {
    struct stat st {};
    ::lstat(dir.At("FOO.RUL").c_str(), &st);
    return st;
  }();
  const std::string plantedText = dir.Read(planted);
  const std::vector<std::string> names = FolderNames(dir.path());

  EXPECT_EQ(Sweep(dir), (Told{{TemporaryNote::Kind::LeftUnproved, planted}}));
  EXPECT_EQ(FolderNames(dir.path()), names);
  EXPECT_EQ(dir.Read("FOO.RUL"), kRunText);
  EXPECT_EQ(InodeOf(dir.At("FOO.RUL")), foo.st_ino);
  EXPECT_EQ(dir.Read(planted), plantedText);
}

// Bob's FOO.RUL, and, named after it, a file of Alice's.
std::string AnotherUsersFile(const TempDir& dir) {
  dir.Write("FOO.RUL", kRunText);
  EXPECT_EQ(::chown(dir.At("FOO.RUL").c_str(), kBob, kBob), 0);
  dir.Write("made", "Alice's text\r\n");
  EXPECT_EQ(::chown(dir.At("made").c_str(), kAlice, kAlice), 0);
  const std::string name = OwnName(dir.At("FOO.RUL"), kRunFingerprint);
  EXPECT_EQ(::rename(dir.At("made").c_str(), dir.At(name).c_str()), 0);
  return name;
}

// A link to another file of the same owner, named after FOO.RUL: moved
// under FOO.RUL's name, it would drop FOO.RUL's text.
std::string ALinkToAnotherFile(const TempDir& dir) {
  dir.Write("FOO.RUL", kRunText);
  dir.Write("BAR.RUL", kTossed);
  const std::string name = OwnName(dir.At("FOO.RUL"), kRunFingerprint);
  EXPECT_EQ(::link(dir.At("BAR.RUL").c_str(), dir.At(name).c_str()), 0);
  return name;
}

// A link to FOO.RUL itself under a name that gives its own inode: not a
// leftover of a run's, whose file has one name.
std::string ALinkToTheFileItself(const TempDir& dir) {
  dir.Write("FOO.RUL", kRunText);
  const std::string name = OwnName(dir.At("FOO.RUL"), kRunFingerprint);
  EXPECT_EQ(::link(dir.At("FOO.RUL").c_str(), dir.At(name).c_str()), 0);
  return name;
}

// A file of the same owner, made more than a second before FOO.RUL: the
// two never came out of one exchange.
std::string NotOfOneExchange(const TempDir& dir) {
  dir.Write("FOO.RUL", "");
  const std::string name = OwnName(dir.At("FOO.RUL"), kRunFingerprint);
  dir.Write(name, kTossed);
  ::sleep(2);  // the change times of one exchange are never so far apart
  testing::WriteWholeFile(dir.At("FOO.RUL"), kRunText);  // in place: FOO.RUL's inode stays
  return name;
}

INSTANTIATE_TEST_SUITE_P(
    Plants, PlantedTemporaryTest,
    ::testing::Values(PlantCase{"AnotherUsersFile", true, AnotherUsersFile},
                      PlantCase{"ALinkToAnotherFile", false, ALinkToAnotherFile},
                      PlantCase{"ALinkToTheFileItself", false, ALinkToTheFileItself},
                      PlantCase{"NotOfOneExchange", false, NotOfOneExchange}),
    [](const ::testing::TestParamInfo<PlantCase>& p) { return std::string(p.param.name); });

// A chain of nine planted files, each named after the one before it, the
// first after Bob's FOO.RUL with its fingerprint: Alice's files are not put
// back under Bob's name, so none of the chain has a name to go back to, and
// each is told once.
TEST(PlantedTemporaryTest, AChainOfPlantedNamesPutsNothingBack) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give files to other users";
  TempDir dir;
  dir.Write("FOO.RUL", kRunText);
  ASSERT_EQ(::chown(dir.At("FOO.RUL").c_str(), kBob, kBob), 0);
  std::string before = "FOO.RUL";
  Told expected;
  for (int link = 0; link < 9; ++link) {
    const std::string made = "made" + std::to_string(link);
    dir.Write(made, kRunText);  // each with the text the next one's name gives
    ASSERT_EQ(::chown(dir.At(made).c_str(), kAlice, kAlice), 0);
    const std::string name = OwnName(dir.At(before), kRunFingerprint);
    ASSERT_EQ(::rename(dir.At(made).c_str(), dir.At(name).c_str()), 0);
    expected.emplace_back(
        link == 0 ? TemporaryNote::Kind::LeftUnproved : TemporaryNote::Kind::LeftSwappedOut, name);
    before = name;
  }
  std::sort(expected.begin(), expected.end(),
            [](const auto& a, const auto& b) { return a.second < b.second; });
  const std::vector<std::string> names = FolderNames(dir.path());
  EXPECT_EQ(Sweep(dir), expected);
  EXPECT_EQ(FolderNames(dir.path()), names);
  EXPECT_EQ(dir.Read("FOO.RUL"), kRunText);
  struct stat st {};
  ASSERT_EQ(::lstat(dir.At("FOO.RUL").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kBob);
}

// Thousands of planted names that name no file of the folder, beside the
// rules files: each is told once, none is opened, and the rules files stay.
TEST(PlantedTemporaryTest, ManyNamesOfNoFileAreToldOnceEach) {
  TempDir dir;
  for (int i = 0; i < 300; ++i) dir.Write("R" + std::to_string(i) + ".RUL", kRunText);
  Told expected;
  for (int i = 0; i < 300; ++i) {
    const std::string name = ".tagmend-i" + std::to_string(900000000 + i) + "-0123456789abcdef";
    dir.Write(name, kTossed);
    expected.emplace_back(TemporaryNote::Kind::LeftSwappedOut, name);
  }
  std::sort(expected.begin(), expected.end(),
            [](const auto& a, const auto& b) { return a.second < b.second; });
  EXPECT_EQ(Sweep(dir), expected);
  EXPECT_EQ(FolderNames(dir.path()).size(), 600u);
}

// A file made under the first name is empty until it has its own: an empty
// one goes, one that holds anything is no run's, one that is locked is a
// run's at work. Names of this program's form that are no regular file are
// no run's either, and stay untold.
TEST(StaleTemporaryFormsTest, FirstNamesLinksAndFolders) {
  TempDir dir;
  dir.Write(".tagmend-n-AbCdE12345", "");
  dir.Write(".tagmend-n-FgHiJ67890", "something");
  dir.Write(".tagmend-n-KlMnO13579", "");
  const int lock = ::open(dir.At(".tagmend-n-KlMnO13579").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  dir.Write("target", "a file of someone's");
  const std::string link = OwnName(dir.At("target"), "0123456789abcdef");
  ASSERT_EQ(::symlink("target", dir.At(link).c_str()), 0);
  dir.MakeDir(".tagmend-i1-0123456789abcdef");
  dir.Write(".tagmend-n-short", "");  // not the form

  EXPECT_EQ(Sweep(dir), (Told{{TemporaryNote::Kind::Removed, ".tagmend-n-AbCdE12345"},
                              {TemporaryNote::Kind::LeftUnproved, ".tagmend-n-FgHiJ67890"}}));
  ::close(lock);
  std::vector<std::string> left = {".tagmend-i1-0123456789abcdef",
                                   ".tagmend-n-FgHiJ67890",
                                   ".tagmend-n-KlMnO13579",
                                   ".tagmend-n-short",
                                   link,
                                   "target"};
  std::sort(left.begin(), left.end());
  EXPECT_EQ(FolderNames(dir.path()), left);
  EXPECT_EQ(dir.Read("target"), "a file of someone's");
}

// A folder where files can be made but not removed: append-only for root,
// without the write right for anyone else.
TEST(StaleTemporaryFormsTest, AFileThatCannotBeRemovedIsToldWithItsCode) {
  TempDir dir;
  dir.MakeDir("kept");
  dir.Write("kept/made", "half a text");
  const std::string name = OwnName(dir.At("kept/made"), "0123456789abcdef");
  ASSERT_EQ(::rename(dir.At("kept/made").c_str(), dir.At("kept/" + name).c_str()), 0);
  const bool root = ::geteuid() == 0;
  if (root ? !SetAppendOnly(dir.At("kept"), true) : ::chmod(dir.At("kept").c_str(), 0555) != 0) {
    GTEST_SKIP() << "this file system has no append-only attribute";
  }
  std::vector<TemporaryNote> notes;
  EXPECT_TRUE(SystemPlatform().RemoveStaleTemporaries(dir.At("kept"), &notes).ok());
  if (root) {
    SetAppendOnly(dir.At("kept"), false);
  } else {
    ::chmod(dir.At("kept").c_str(), 0755);
  }
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].kind, TemporaryNote::Kind::NotRemoved);
  EXPECT_EQ(notes[0].name, name);
  EXPECT_EQ(notes[0].code, kDosAccessDenied);
  EXPECT_EQ(FolderNames(dir.At("kept")), std::vector<std::string>{name});
}

}  // namespace
}  // namespace tagmend
