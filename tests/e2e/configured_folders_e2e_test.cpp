// The folders that root's TAGMEND.CFG names belong to the FidoNet user
// (uid 1001), who may put links in their place: a link met anywhere on the
// way to a configured folder is followed only when it belongs to the
// running user or to the owner of the folder it leads to, every link of a
// chain; any other makes the folder one the run may not enter, and nothing
// is written there. Every file is checked: bytes, times, modes and owners.
#include <gtest/gtest.h>

#ifdef _WIN32
TEST(ConfiguredFoldersEndToEnd, RunsOnPosixSystemsOnly) {
  GTEST_SKIP() << "owners of symbolic links are POSIX";
}
#else
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/e2e.h"
#include "support/files.h"
#include "support/status_lines.h"
#include "support/system_state.h"
#include "support/temp_dir.h"

namespace tagmend::testing {
namespace {

constexpr uid_t kFido = 1001;  // the FidoNet user, owner of the spool

void Chown(const std::string& path, uid_t uid) {
  ASSERT_EQ(::lchown(path.c_str(), uid, uid), 0) << path;
}

// A link made as `owner` would make it.
void LinkAs(const std::string& target, const std::string& path, uid_t owner) {
  ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0) << path;
  Chown(path, owner);
}

// The run's folder and TAGMEND.CFG are root's; the configuration names
// spool/rules/ and spool/fe/, and spool belongs to the FidoNet user. Root
// keeps rules files, an area list and an index in private/ (a folder only
// root may enter); the FidoNet user has his own in fido/.
void MakeSpool(const TempDir& dir) {
  dir.Write("TAGMEND.CFG", "RulesPath spool/rules/\r\nFEPath   spool/fe/\r\n");
  for (const char* folder :
       {"spool", "private", "private/rules", "private/fe", "fido", "fido/rules", "fido/fe"}) {
    dir.MakeDir(folder);
  }
  for (const char* owner : {"private", "fido"}) {
    const std::string base = owner;
    dir.Write(base + "/rules/A.RUL", "Area: ger.a\r\nRule A.\r\n");
    dir.Write(base + "/rules/B.RUL", "No header.\r\n");
    dir.Write(base + "/rules/FIDOGER.BBS", "B.RUL        GER.B - The B area\r\n");
    dir.Write(base + "/fe/RULELIST.FE", "");
  }
  ::chmod(dir.At("private").c_str(), 0700);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
    const std::string path = entry.path().string();
    if (entry.is_regular_file()) SetOldTime(path);
    if (path.rfind(dir.At("fido"), 0) == 0 || path == dir.At("spool")) Chown(path, kFido);
  }
}

struct FolderCase {
  const char* name;
  std::function<void(const TempDir&)> plant;
  std::vector<std::string> args;
  std::string screen;  // after the banner
  int exitStatus;
  std::vector<std::string> changed;  // files the run may change
};

void PrintTo(const FolderCase& c, std::ostream* os) {
  *os << c.name;
}

class ConfiguredFoldersEndToEnd : public ::testing::TestWithParam<FolderCase> {};

TEST_P(ConfiguredFoldersEndToEnd, ARootRunEntersOnlyFoldersItsLinksMayLeadTo) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can make links of another user";
  const FolderCase& c = GetParam();
  TempDir dir;
  MakeSpool(dir);
  c.plant(dir);
  const auto before = Snapshot(dir.path());

  const ProgramRun run = RunTagmend(dir.path(), c.args);
  EXPECT_EQ(run.exitStatus, c.exitStatus);
  EXPECT_EQ(run.out, kBanner + c.screen);
  EXPECT_EQ(run.err, "");
  ExpectUntouchedBut(before, Snapshot(dir.path()), c.changed);
  // What the screen says, the log says too, each error with its marker.
  std::string expectedLog;
  for (size_t at = 0; at < c.screen.size();) {
    const size_t end = c.screen.find('\n', at);
    const std::string line = c.screen.substr(at, end - at);
    at = end + 1;
    if (line.rfind("? Error : ", 0) == 0) expectedLog += "! hh:mm:ss  " + line.substr(2) + "\r\n";
  }
  std::string loggedErrors;
  const std::string log = MaskLogTimes(dir.Read("TAGMEND.LOG"));
  for (size_t at = 0; at < log.size();) {
    const size_t end = log.find("\r\n", at);
    const std::string line = log.substr(at, end + 2 - at);
    at = end + 2;
    if (line.rfind("! ", 0) == 0) loggedErrors += line;
  }
  EXPECT_EQ(loggedErrors, expectedLog);
}

const std::string kRefusedFile =
    kScreenFileMode + kScreenReadConfig + ScreenError(words::IoError(5, "FIDOGER.BBS")) +
    ScreenError(words::IoError(5, "RULELIST.FE")) + ScreenError(words::NotFound("RULELIST.FE")) +
    ScreenError(words::IoError(5, "spool/rules/")) + ScreenReport(0, 0, 0, 0);

const std::string kMendedFile =
    kScreenFileMode + kScreenReadConfig + kScreenAreaListSupport + kScreenIndexSupport +
    ScreenCheck("A.RUL", words::kUCase + words::kModified) +
    ScreenCheck("B.RUL", words::kAutoAdded) + ScreenWrite(2) + ScreenReport(0, 2, 1, 0);

const std::vector<std::string> kFidoMended = {"fido/rules/A.RUL", "fido/rules/B.RUL",
                                              "fido/fe/RULELIST.FE"};
const std::vector<std::string> kPrivateMended = {"private/rules/A.RUL", "private/rules/B.RUL",
                                                 "private/fe/RULELIST.FE"};

INSTANTIATE_TEST_SUITE_P(
    Planted, ConfiguredFoldersEndToEnd,
    ::testing::Values(
        // The owner of spool points both folders at root's own.
        FolderCase{"BothToFoldersOfRoot",
                   [](const TempDir& dir) {
                     LinkAs("../private/rules", dir.At("spool/rules"), kFido);
                     LinkAs("../private/fe", dir.At("spool/fe"), kFido);
                   },
                   {"FILE", "-F"},
                   kRefusedFile,
                   1,
                   {}},
        FolderCase{"BothToFoldersOfRootIndexRun",
                   [](const TempDir& dir) {
                     LinkAs("../private/rules", dir.At("spool/rules"), kFido);
                     LinkAs(dir.At("private/fe"), dir.At("spool/fe"), kFido);  // absolute
                   },
                   {"INDEX", "-F"},
                   kScreenIndexMode + kScreenReadConfig +
                       ScreenError(words::IoError(5, "RULELIST.FE")) +
                       ScreenError(words::NotFound("RULELIST.FE")) +
                       ScreenError(words::IoError(5, "spool/rules/")),
                   1,
                   {}},
        // The link is the FidoNet user's, to a folder of his own; then one
        // of root's, the running user, to a folder of root's.
        FolderCase{"LinksOfTheFoldersOwnerAreFollowed",
                   [](const TempDir& dir) {
                     LinkAs("../fido/rules", dir.At("spool/rules"), kFido);
                     LinkAs("../fido/fe", dir.At("spool/fe"), kFido);
                   },
                   {"FILE"},
                   kMendedFile,
                   0,
                   kFidoMended},
        FolderCase{"LinksOfTheRunningUserAreFollowed",
                   [](const TempDir& dir) {
                     LinkAs("../private/rules", dir.At("spool/rules"), 0);
                     LinkAs("../private/fe", dir.At("spool/fe"), 0);
                   },
                   {"FILE"},
                   kMendedFile,
                   0,
                   kPrivateMended},
        // A chain: root's own link, then one of the FidoNet user's that
        // leads to root's folder. Each link of it is held to the rule.
        FolderCase{"EveryLinkOfAChain",
                   [](const TempDir& dir) {
                     LinkAs("private/rules", dir.At("hop"), kFido);
                     LinkAs("../hop", dir.At("spool/rules"), 0);
                     LinkAs("../private/fe", dir.At("spool/fe"), 0);
                   },
                   {"FILE"},
                   kScreenFileMode + kScreenReadConfig +
                       ScreenError(words::IoError(5, "FIDOGER.BBS")) + kScreenIndexSupport +
                       ScreenError(words::IoError(5, "spool/rules/")) + ScreenReport(0, 0, 0, 0),
                   1,
                   {}},
        // A link higher up: spool/deep is the FidoNet user's link to root's
        // folder, and the configured folders lie below it.
        FolderCase{
            "ALinkAboveTheFolder",
            [](const TempDir& dir) {
              dir.Write("TAGMEND.CFG",
                        "RulesPath spool/deep/rules/\r\nFEPath   spool/deep/fe/\r\n");
              LinkAs("../private", dir.At("spool/deep"), kFido);
            },
            {"FILE"},
            kScreenFileMode + kScreenReadConfig + ScreenError(words::IoError(5, "FIDOGER.BBS")) +
                ScreenError(words::IoError(5, "RULELIST.FE")) +
                ScreenError(words::NotFound("RULELIST.FE")) +
                ScreenError(words::IoError(5, "spool/deep/rules/")) + ScreenReport(0, 0, 0, 0),
            1,
            {}},
        // A rules file of the FidoNet user's own, linked by him; the link's
        // text goes through a folder link of his to root's folder: the file
        // is not even read.
        FolderCase{
            "AFolderLinkInTheTextOfAFileLink",
            [](const TempDir& dir) {
              LinkAs("../fido/rules", dir.At("spool/rules"), kFido);
              LinkAs("../fido/fe", dir.At("spool/fe"), kFido);
              dir.MakeDir("private/fidos");
              ::chmod(dir.At("private/fidos").c_str(), 0755);
              dir.Write("private/fidos/C.RUL", "Area: ger.c\r\n");
              SetOldTime(dir.At("private/fidos/C.RUL"));
              Chown(dir.At("private/fidos/C.RUL"), kFido);
              LinkAs("../private/fidos", dir.At("fido/into"), kFido);
              LinkAs("../into/C.RUL", dir.At("fido/rules/C.RUL"), kFido);
            },
            {"FILE"},
            kScreenFileMode + kScreenReadConfig + kScreenAreaListSupport + kScreenIndexSupport +
                ScreenCheck("A.RUL", words::kUCase + words::kModified) +
                ScreenCheck("B.RUL", words::kAutoAdded) + ScreenCheck("C.RUL", words::IoError(5)) +
                ScreenWrite(3) + ScreenReport(0, 2, 1, 1),
            1,
            kFidoMended}),
    [](const ::testing::TestParamInfo<FolderCase>& p) { return std::string(p.param.name); });

// A run enters each folder once and keeps it: a link of the FidoNet user's
// to root's folder, put in the FastEcho folder's place after the lookup,
// is never followed; the index goes to the folder the run found.
TEST(ConfiguredFoldersEndToEnd, AFolderSwappedForALinkDuringTheRunIsNotFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can make links of another user";
  TempDir dir;
  MakeSpool(dir);
  LinkAs("../fido/rules", dir.At("spool/rules"), kFido);
  ASSERT_EQ(::rename(dir.At("fido/fe").c_str(), dir.At("spool/fe").c_str()), 0);
  int hold[2];
  int resume[2];
  ASSERT_EQ(::pipe(hold), 0);
  ASSERT_EQ(::pipe(resume), 0);
  RunOptions options;
  options.binary = TAGMEND_HOLD_BINARY;
  options.timeoutSeconds = 20;
  options.env = HoldEnv(hold[1], 1, resume[0]);
  std::map<std::string, FileState> swapped;
  options.whileRunning = [&](int) {
    ::close(hold[1]);
    ::close(resume[0]);
    ReadLine(hold[0]);
    ::close(hold[0]);
    // Held at A.RUL's replacement: the FastEcho folder goes aside, a link
    // of the FidoNet user's to root's takes its name.
    ASSERT_EQ(::rename(dir.At("spool/fe").c_str(), dir.At("spool/fe.old").c_str()), 0);
    LinkAs("../private/fe", dir.At("spool/fe"), kFido);
    swapped = Snapshot(dir.path());
    for (auto it = swapped.begin(); it != swapped.end();) {  // the run's own
      it = it->first.rfind("fido/rules/.tagmend-", 0) == 0 ? swapped.erase(it) : std::next(it);
    }
    EXPECT_EQ(::write(resume[1], "g", 1), 1);
    ::close(resume[1]);
  };
  const ProgramRun run = RunTagmendWith(dir.path(), {"FILE"}, options);
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.out, kBanner + kMendedFile);
  // The rules files mended, the index in the folder that went aside; root's
  // index as it was.
  ExpectUntouchedBut(swapped, Snapshot(dir.path()),
                     {"fido/rules/A.RUL", "fido/rules/B.RUL", "spool/fe.old/RULELIST.FE"});
  EXPECT_EQ(dir.Read("fido/rules/A.RUL"), "Area        : GER.A\r\nRule A.\r\n");
  EXPECT_EQ(dir.Read("private/fe/RULELIST.FE"), "");
  EXPECT_NE(dir.Read("spool/fe.old/RULELIST.FE"), "");
}

}  // namespace
}  // namespace tagmend::testing
#endif
