// A nightly run as root over folders of the FidoNet user (uid 1001), beside
// a tosser that writes rules files during the run, and runs by users who do
// not own the files: links that the folders' owner planted lead nowhere
// else, a file changed during the run stays as the tosser left it, owners
// and groups are kept or the file is left alone, closed standard
// descriptors take nothing, and new files get the rights any new file gets.
// Every file is checked: bytes, times, modes and owners.
#include <gtest/gtest.h>

#ifdef _WIN32
TEST(RootEndToEnd, RunsOnPosixSystemsOnly) {
  GTEST_SKIP() << "owners, symbolic links of other users, setpriv and the hold build are POSIX";
}
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "index/index_reader.h"
#include "support/e2e.h"
#include "support/files.h"
#include "support/status_lines.h"
#include "support/system_state.h"
#include "support/temp_dir.h"

namespace tagmend::testing {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string> >;

constexpr uid_t kFido = 1001;  // the FidoNet user, owner of the folders
constexpr uid_t kOther = 1002;
constexpr gid_t kFidoGroup = 2000;
const char kSetpriv[] = "/usr/bin/setpriv";

// Why a test that needs root and setpriv cannot run here; empty when it can.
std::string CannotRunAsOtherUsers() {
  if (::geteuid() != 0) return "only root can run the program as another user";
  if (::access(kSetpriv, X_OK) != 0) return "setpriv is not installed";
  return std::string();
}

// Why a test that gives files to other users cannot run here; empty when it
// can.
std::string CannotGiveFilesAway() {
  if (::geteuid() != 0) return "only root can give files to another user (lchown)";
  return std::string();
}

// `ids` are setpriv's options, for example {"--reuid=1001", "--regid=1001",
// "--clear-groups"}.
ProgramRun RunAs(const std::string& dir, const std::vector<std::string>& ids,
                 const std::vector<std::string>& args, RunOptions options = RunOptions()) {
  options.binary = kSetpriv;
  std::vector<std::string> all = ids;
  all.push_back(TAGMEND_BINARY);
  all.insert(all.end(), args.begin(), args.end());
  return RunTagmendWith(dir, all, options);
}

void Chown(const std::string& path, uid_t uid, gid_t gid) {
  ASSERT_EQ(::lchown(path.c_str(), uid, gid), 0) << path;
}

// A link made as `owner` would make it.
void LinkAs(const std::string& target, const std::string& path, uid_t owner) {
  ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0) << path;
  Chown(path, owner, owner);
}

bool IsLink(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// A system whose rules and FastEcho folders, and everything in them, belong
// to the FidoNet user; the folder the run starts in is his as well. Files
// of root in `secret`.
void MakeFidoSystem(const TempDir& dir, const std::map<std::string, std::string>& rules) {
  MakeSystem(dir, rules);
  dir.MakeDir("secret");
  dir.Write("secret/shadow", "root:precious\n");
  dir.Write("secret/key", "Area: secret.key\r\n");
  ::chmod(dir.At("secret").c_str(), 0755);
  ::chmod(dir.At("secret/shadow").c_str(), 0600);
  SetOldTime(dir.At("secret/shadow"));
  SetOldTime(dir.At("secret/key"));
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
    const std::string path = entry.path().string();
    if (path.rfind(dir.At("secret"), 0) == 0) continue;
    Chown(path, kFido, kFido);
  }
  Chown(dir.path(), kFido, kFido);
  ::chmod(dir.path().c_str(), 0755);
}

const std::string kReport0 = ScreenReport(1, 0, 0, 1);

// ---- Links planted by the folders' owner -----------------------------------

struct LinkCase {
  const char* name;
  std::map<std::string, std::string> rules;
  std::function<void(const TempDir&)> plant;
  std::vector<std::string> args;
  std::string screen;  // after the banner
  std::string errors;
  int exitStatus;
  std::vector<std::string> changed;  // files the run may change
};

void PrintTo(const LinkCase& c, std::ostream* os) {
  *os << c.name;
}

class LinkEndToEnd : public ::testing::TestWithParam<LinkCase> {};

TEST_P(LinkEndToEnd, ARootRunFollowsOnlyLinksItMay) {
  const std::string reason = CannotRunAsOtherUsers();
  if (!reason.empty()) GTEST_SKIP() << reason;
  const LinkCase& c = GetParam();
  TempDir dir;
  MakeFidoSystem(dir, c.rules);
  c.plant(dir);
  const auto before = Snapshot(dir.path());
  const std::vector<std::string> secrets = FolderNames(dir.At("secret"));

  const ProgramRun run = RunTagmend(dir.path(), c.args);
  EXPECT_EQ(run.exitStatus, c.exitStatus);
  EXPECT_EQ(run.out, kBanner + c.screen);
  EXPECT_EQ(run.err, c.errors);
  ExpectUntouchedBut(before, Snapshot(dir.path()), c.changed);
  EXPECT_EQ(FolderNames(dir.At("secret")), secrets);
}

const std::map<std::string, std::string> kOk = {{"A.RUL", "Area        : GER.A\r\nRule A.\r\n"}};

INSTANTIATE_TEST_SUITE_P(
    Planted, LinkEndToEnd,
    ::testing::Values(
        // The index, a link to a file of root's.
        LinkCase{"IndexToAFileOfRoot",
                 kOk,
                 [](const TempDir& dir) {
                   std::filesystem::remove(dir.At("fe/RULELIST.FE"));
                   LinkAs("../secret/shadow", dir.At("fe/RULELIST.FE"), kFido);
                 },
                 {"INDEX", "-F"},
                 kScreenIndexMode + kScreenReadConfig + kScreenIndexSupport + ScreenWrite(1) +
                     ScreenError(words::IoError(5, "RULELIST.FE")),
                 "",
                 1,
                 {}},
        // A rules file, a link to a file of root's: not even read.
        LinkCase{
            "RulesFileToAFileOfRoot",
            kOk,
            [](const TempDir& dir) { LinkAs("../secret/key", dir.At("rules/EVIL.RUL"), kFido); },
            {"FILE"},
            kScreenFileMode + kScreenReadConfig + kScreenIndexSupport +
                ScreenCheck("A.RUL", words::kOk) + ScreenCheck("EVIL.RUL", words::IoError(5)) +
                ScreenWrite(2) + kReport0,
            "",
            1,
            {"fe/RULELIST.FE"}},  // the empty index gets its records
        // The log, a link to nothing: no file of root's is made anywhere.
        LinkCase{"LogToNothing",
                 kOk,
                 [](const TempDir& dir) {
                   dir.MakeDir("etc");
                   LinkAs("etc/nologin", dir.At("TAGMEND.LOG"), kFido);
                 },
                 {"FILE"},
                 kScreenFileMode + kScreenReadConfig + kScreenIndexSupport +
                     ScreenCheck("A.RUL", words::kOk) + ScreenWrite(1) + ScreenReport(1, 0, 0, 0),
                 "tagmend: cannot write TAGMEND.LOG: symbolic link of another user not followed\n",
                 1,
                 {"fe/RULELIST.FE"}},
        // The configuration, a link to a file of root's.
        LinkCase{"ConfigurationToAFileOfRoot",
                 kOk,
                 [](const TempDir& dir) {
                   dir.Write("secret/cfg", kSystemConfig);
                   SetOldTime(dir.At("secret/cfg"));
                   std::filesystem::remove(dir.At("TAGMEND.CFG"));
                   LinkAs("secret/cfg", dir.At("TAGMEND.CFG"), kFido);
                 },
                 {"FILE"},
                 kScreenFileMode + kScreenReadConfig +
                     ScreenError(words::IoError(5, "TAGMEND.CFG")) +
                     ScreenError(words::NotFound("RULELIST.FE")) +
                     ScreenError("no rules files -> *.RUL") + ScreenReport(0, 0, 0, 0),
                 "",
                 1,
                 {}},
        // The area list, a link to a file of root's: no header from it.
        LinkCase{"AreaListToAFileOfRoot",
                 {{"A.RUL", "Area        : GER.A\r\nRule A.\r\n"}, {"B.RUL", "No header.\r\n"}},
                 [](const TempDir& dir) {
                   dir.Write("secret/list", "B.RUL        GER.B - The B area\r\n");
                   SetOldTime(dir.At("secret/list"));
                   LinkAs("../secret/list", dir.At("rules/FIDOGER.BBS"), kFido);
                 },
                 {"FILE"},
                 kScreenFileMode + kScreenReadConfig + kScreenAreaListSupport +
                     kScreenIndexSupport + ScreenCheck("A.RUL", words::kOk) +
                     ScreenCheck("B.RUL", words::IoError(5)) + ScreenWrite(2) + kReport0,
                 "",
                 1,
                 {"fe/RULELIST.FE"}},
        // Links of the file's owner, and links of root's own, are followed:
        // the files they lead to are mended, the links stay.
        LinkCase{"LinksOfTheOwnerOrOfRootAreFollowed",
                 kOk,
                 [](const TempDir& dir) {
                   dir.MakeDir("shared");
                   Chown(dir.At("shared"), kFido, kFido);
                   for (const char* name : {"shared/OWN.RUL", "shared/ROOT.RUL"}) {
                     dir.Write(name, "Area: ger.linked\r\n");
                     SetOldTime(dir.At(name));
                     Chown(dir.At(name), kFido, kFido);
                   }
                   LinkAs("../shared/OWN.RUL", dir.At("rules/OWN.RUL"), kFido);
                   LinkAs("../shared/ROOT.RUL", dir.At("rules/ROOT.RUL"), 0);
                 },
                 {"FILE"},
                 kScreenFileMode + kScreenReadConfig + kScreenIndexSupport +
                     ScreenCheck("A.RUL", words::kOk) +
                     ScreenCheck("OWN.RUL", words::kUCase + words::kModified) +
                     ScreenCheck("ROOT.RUL", words::kUCase + words::kModified) + ScreenWrite(3) +
                     ScreenReport(1, 2, 0, 0),
                 "",
                 0,
                 {"rules/OWN.RUL", "rules/ROOT.RUL", "shared/OWN.RUL", "shared/ROOT.RUL",
                  "fe/RULELIST.FE"}}),
    [](const ::testing::TestParamInfo<LinkCase>& p) { return std::string(p.param.name); });

TEST(RootEndToEnd, FilesThatLinksOfTheOwnerLeadToKeepTheirOwnerAndTheLinksStay) {
  const std::string reason = CannotRunAsOtherUsers();
  if (!reason.empty()) GTEST_SKIP() << reason;
  TempDir dir;
  MakeFidoSystem(dir, kOk);
  dir.MakeDir("shared");
  dir.Write("shared/OWN.RUL", "Area: ger.linked\r\n");
  SetOldTime(dir.At("shared/OWN.RUL"));
  Chown(dir.At("shared/OWN.RUL"), kFido, kFidoGroup);
  ::chmod(dir.At("shared/OWN.RUL").c_str(), 0664);
  LinkAs("../shared/OWN.RUL", dir.At("rules/OWN.RUL"), kFido);
  const FileState before = StateOf(dir.At("shared/OWN.RUL"));

  const ProgramRun run = RunTagmend(dir.path(), {"FILE"});
  EXPECT_EQ(run.exitStatus, 0) << run.out;
  const FileState after = StateOf(dir.At("shared/OWN.RUL"));
  EXPECT_EQ(after.bytes, "Area        : GER.LINKED\r\n");
  EXPECT_TRUE(after.mtime == before.mtime);
  EXPECT_EQ(after.mode, before.mode);
  EXPECT_EQ(after.uid, kFido);
  EXPECT_EQ(after.gid, kFidoGroup);
  EXPECT_TRUE(IsLink(dir.At("rules/OWN.RUL")));
  EXPECT_EQ(FolderNames(dir.At("rules")), (std::vector<std::string>{"A.RUL", "OWN.RUL"}));
}

// ---- A tosser at work during the run ----------------------------------------

const std::map<std::string, std::string> kThree = {
    {"A.RUL", "Area: ger.a\r\nRule A.\r\n"},
    {"B.RUL", "Area        : GER.B\r\nRule B.\r\n"},
    {"C.RUL", "Area: ger.c\r\nRule C.\r\n"},
};
const std::string kTossed = "Area        : GER.NEW\r\nFresh rules.\r\n";

struct TosserCase {
  const char* name;
  std::function<void(const TempDir&)> toss;  // what is done to rules/A.RUL
  std::function<void(const TempDir&)> check;
  bool exchange;  // the atomic exchange, or the check before the rename
};

void PrintTo(const TosserCase& c, std::ostream* os) {
  *os << c.name;
}

class TosserEndToEnd : public ::testing::TestWithParam<TosserCase> {};

// The run is held at A.RUL's replacement, with its new text and C.RUL's
// written, while the test does what a tosser (or an attacker) would; then
// it goes on.
TEST_P(TosserEndToEnd, AFileChangedDuringTheRunIsLeftAsItIs) {
  const std::string reason = CannotGiveFilesAway();
  if (!reason.empty()) GTEST_SKIP() << reason;
  const TosserCase& c = GetParam();
  TempDir dir;
  MakeFidoSystem(dir, kThree);
  int hold[2];
  int resume[2];
  ASSERT_EQ(::pipe(hold), 0);
  ASSERT_EQ(::pipe(resume), 0);
  RunOptions options;
  options.binary = TAGMEND_HOLD_BINARY;
  options.timeoutSeconds = 20;
  options.env = HoldEnv(hold[1], 1, resume[0]);
  options.env["TAGMEND_TEST_SWAP"] = c.exchange ? "" : "check";
  std::map<std::string, FileState> tossed;
  options.whileRunning = [&](int) {
    ::close(hold[1]);
    ::close(resume[0]);
    const std::string temporary = ReadLine(hold[0]);
    ::close(hold[0]);
    c.toss(dir);
    tossed = Snapshot(dir.path());
    // The run's own temporary files, of A.RUL and C.RUL, are to be gone.
    EXPECT_EQ(tossed.erase("rules/" + temporary.substr(temporary.rfind('/') + 1)), 1u);
    for (auto it = tossed.begin(); it != tossed.end();) {
      it = it->first.rfind("rules/.tagmend-", 0) == 0 ? tossed.erase(it) : std::next(it);
    }
    EXPECT_EQ(::write(resume[1], "g", 1), 1);
    ::close(resume[1]);
  };
  const ProgramRun run = RunTagmendWith(dir.path(), {"FILE"}, options);
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.out, kBanner + kScreenFileMode + kScreenReadConfig + kScreenIndexSupport +
                         ScreenCheck("A.RUL", words::kUCase + words::IoError(5)) +
                         ScreenCheck("B.RUL", words::kOk) +
                         ScreenCheck("C.RUL", words::kUCase + words::kModified) + ScreenWrite(3) +
                         ScreenReport(1, 1, 0, 1));
  const std::string log = MaskLogTimes(dir.Read("TAGMEND.LOG"));
  EXPECT_NE(
      log.find(LogCheck("A.RUL", words::kUCase + words::IoError(5) + words::kChangedDuringRun)),
      std::string::npos)
      << log;
  // A.RUL as the tosser left it; C.RUL mended with its old time, B.RUL as
  // it was; no temporary file.
  ExpectUntouchedBut(tossed, Snapshot(dir.path()), {"rules/C.RUL", "fe/RULELIST.FE"});
  EXPECT_EQ(dir.Read("rules/C.RUL"), "Area        : GER.C\r\nRule C.\r\n");
  EXPECT_TRUE(ExactMtime(dir.At("rules/C.RUL")) == tossed.at("rules/C.RUL").mtime);
  EXPECT_EQ(StateOf(dir.At("rules/C.RUL")).uid, kFido);
  // The index keeps A.RUL with the tag it had when it was read.
  const DecodedIndex index = DecodeRulesIndex(dir.Read("fe/RULELIST.FE"));
  EXPECT_EQ(index.entries, (Pairs{{"GER.A", "A.RUL"}, {"GER.B", "B.RUL"}, {"GER.C", "C.RUL"}}));
  c.check(dir);
}

void ReplaceWithNewRules(const TempDir& dir) {
  dir.Write("rules/n", kTossed);
  ASSERT_EQ(::rename(dir.At("rules/n").c_str(), dir.At("rules/A.RUL").c_str()), 0);
}

void Remove(const TempDir& dir) {
  ASSERT_TRUE(std::filesystem::remove(dir.At("rules/A.RUL")));
}

// The name swapped for a link to a file of root's that the mended text
// would have overwritten.
void SwapInALink(const TempDir& dir) {
  LinkAs("../secret/shadow", dir.At("rules/l"), kFido);
  ASSERT_EQ(::rename(dir.At("rules/l").c_str(), dir.At("rules/A.RUL").c_str()), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Tossers, TosserEndToEnd,
    ::testing::Values(
        TosserCase{"NewRulesMovedInExchange", ReplaceWithNewRules,
                   [](const TempDir& dir) { EXPECT_EQ(dir.Read("rules/A.RUL"), kTossed); }, true},
        TosserCase{"NewRulesMovedInCheck", ReplaceWithNewRules,
                   [](const TempDir& dir) { EXPECT_EQ(dir.Read("rules/A.RUL"), kTossed); }, false},
        TosserCase{"RemovedExchange", Remove,
                   [](const TempDir& dir) { EXPECT_FALSE(dir.Exists("rules/A.RUL")); }, true},
        TosserCase{"RemovedCheck", Remove,
                   [](const TempDir& dir) { EXPECT_FALSE(dir.Exists("rules/A.RUL")); }, false},
        TosserCase{"SwappedForALinkExchange", SwapInALink,
                   [](const TempDir& dir) {
                     EXPECT_TRUE(IsLink(dir.At("rules/A.RUL")));
                     EXPECT_EQ(dir.Read("secret/shadow"), "root:precious\n");
                   },
                   true},
        TosserCase{"SwappedForALinkCheck", SwapInALink,
                   [](const TempDir& dir) {
                     EXPECT_TRUE(IsLink(dir.At("rules/A.RUL")));
                     EXPECT_EQ(dir.Read("secret/shadow"), "root:precious\n");
                   },
                   false}),
    [](const ::testing::TestParamInfo<TosserCase>& p) { return std::string(p.param.name); });

// ---- A writer at work during the run ------------------------------------------

const std::string kWritten = "Area        : GER.NEW\r\nWhat the unpacker wrote.\r\n";

// Whether the lease that process `pid` holds on the file with inode `ino`
// is being broken: another program's open of it waits.
bool LeaseBreaking(long pid, ino_t ino) {
  std::ifstream locks("/proc/locks");
  const std::string owner = " " + std::to_string(pid) + " ";
  const std::string file = ":" + std::to_string(ino) + " ";
  for (std::string line; std::getline(locks, line);) {
    if (line.find("LEASE") != std::string::npos && line.find("BREAKING") != std::string::npos &&
        line.find(owner) != std::string::npos && line.find(file) != std::string::npos) {
      return true;
    }
  }
  return false;
}

struct WriterCase {
  const char* name;
  const char* stage;  // TAGMEND_TEST_HOLD_STAGE
  bool exchange;      // the atomic exchange, or the check before the rename
};

void PrintTo(const WriterCase& c, std::ostream* os) {
  *os << c.name;
}

class WriterEndToEnd : public ::testing::TestWithParam<WriterCase> {};

// The run is held at A.RUL's replacement, before the swap or right after
// the exchange, while an unpacker opens the file read (by its name, or
// under the temporary name the exchange gave it) to write it anew. Its
// open waits for the run's lease; the run finds the lease broken, leaves
// the file (or swaps it back) and lets it go: the unpacker's text is in
// A.RUL, the very file the run read, which counts as in use and keeps its
// area in the index.
TEST_P(WriterEndToEnd, AFileOpenedForWritingDuringTheRunGoesToTheWriter) {
  const std::string reason = CannotRunAsOtherUsers();
  if (!reason.empty()) GTEST_SKIP() << reason;
  const WriterCase& c = GetParam();
  TempDir dir;
  MakeFidoSystem(dir, kThree);
  const struct stat read = [&] {
    struct stat st {};
    ::stat(dir.At("rules/A.RUL").c_str(), &st);
    return st;
  }();
  const auto before = Snapshot(dir.path());
  int hold[2];
  int resume[2];
  ASSERT_EQ(::pipe(hold), 0);
  ASSERT_EQ(::pipe(resume), 0);
  RunOptions options;
  options.binary = TAGMEND_HOLD_BINARY;
  options.timeoutSeconds = 20;
  options.env = HoldEnv(hold[1], 1, resume[0]);
  options.env["TAGMEND_TEST_SWAP"] = c.exchange ? "" : "check";
  options.env["TAGMEND_TEST_HOLD_STAGE"] = c.stage;
  pid_t writer = -1;
  int writerStatus = -1;
  bool writerDone = false;
  bool broken = false;
  options.whileRunning = [&](int pid) {
    ::close(hold[1]);
    ::close(resume[0]);
    const std::string temporary = ReadLine(hold[0]);
    ::close(hold[0]);
    if (temporary.empty()) {
      // The run ended without coming to its hold point: no lease to wait for.
      ADD_FAILURE() << "the run was never held";
      ::close(resume[1]);
      return;
    }
    const std::string opened =
        std::string(c.stage) == "exchanged" ? dir.path() + "/" + temporary : dir.At("rules/A.RUL");
    writer = ::fork();
    if (writer == 0) {
      for (int fd = 3; fd < 1024; ++fd) ::close(fd);
      const int fd = ::open(opened.c_str(), O_WRONLY | O_TRUNC);
      if (fd < 0) ::_exit(2);
      const auto size = static_cast<ssize_t>(kWritten.size());
      ::_exit(::write(fd, kWritten.data(), kWritten.size()) == size && ::close(fd) == 0 ? 0 : 3);
    }
    // While the run is held, the writer's open waits for the lease: a
    // writer that is done has met none, and nothing is left to wait for.
    // The wait is bounded, well within the test's own time limit.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!broken && !writerDone && std::chrono::steady_clock::now() < giveUp) {
      broken = LeaseBreaking(pid, read.st_ino);
      if (broken) break;
      writerDone = ::waitpid(writer, &writerStatus, WNOHANG) == writer;
      if (!writerDone) ::usleep(500);
    }
    EXPECT_EQ(::write(resume[1], "g", 1), 1);
    ::close(resume[1]);
  };
  const ProgramRun run = RunTagmendWith(dir.path(), {"FILE"}, options);
  ASSERT_FALSE(run.timedOut);
  ASSERT_GT(writer, 0);
  if (!writerDone) {
    ASSERT_EQ(::waitpid(writer, &writerStatus, 0), writer);
  }
  EXPECT_TRUE(WIFEXITED(writerStatus) && WEXITSTATUS(writerStatus) == 0) << writerStatus;
  EXPECT_TRUE(broken) << "the writer's open never waited for a lease";
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.out, kBanner + kScreenFileMode + kScreenReadConfig + kScreenIndexSupport +
                         ScreenCheck("A.RUL", words::kUCase + words::IoError(32)) +
                         ScreenCheck("B.RUL", words::kOk) +
                         ScreenCheck("C.RUL", words::kUCase + words::kModified) + ScreenWrite(3) +
                         ScreenReport(1, 1, 0, 1));
  const std::string log = MaskLogTimes(dir.Read("TAGMEND.LOG"));
  EXPECT_NE(log.find(LogCheck("A.RUL", words::kUCase + words::IoError(32) + words::kInUse)),
            std::string::npos)
      << log;
  // A.RUL is the file read, with the writer's text; C.RUL mended with its
  // old time and owner; B.RUL as it was; no temporary file.
  const auto after = Snapshot(dir.path());
  ExpectUntouchedBut(before, after, {"rules/A.RUL", "rules/C.RUL", "fe/RULELIST.FE"});
  const FileState& a = after.at("rules/A.RUL");
  struct stat now {};
  ASSERT_EQ(::stat(dir.At("rules/A.RUL").c_str(), &now), 0);
  EXPECT_EQ(now.st_ino, read.st_ino);
  EXPECT_EQ(a.bytes, kWritten);
  EXPECT_EQ(a.uid, kFido);
  EXPECT_EQ(a.gid, kFido);
  EXPECT_EQ(a.mode, before.at("rules/A.RUL").mode);
  const FileState& mended = after.at("rules/C.RUL");
  EXPECT_EQ(mended.bytes, "Area        : GER.C\r\nRule C.\r\n");
  EXPECT_TRUE(mended.mtime == before.at("rules/C.RUL").mtime);
  EXPECT_EQ(mended.uid, kFido);
  EXPECT_EQ(mended.gid, kFido);
  EXPECT_EQ(mended.mode, before.at("rules/C.RUL").mode);
  EXPECT_EQ(FolderNames(dir.At("rules")), (std::vector<std::string>{"A.RUL", "B.RUL", "C.RUL"}));
  // The index keeps A.RUL with the tag it had when it was read.
  const DecodedIndex index = DecodeRulesIndex(dir.Read("fe/RULELIST.FE"));
  EXPECT_EQ(index.entries, (Pairs{{"GER.A", "A.RUL"}, {"GER.B", "B.RUL"}, {"GER.C", "C.RUL"}}));
}

INSTANTIATE_TEST_SUITE_P(Writers, WriterEndToEnd,
                         ::testing::Values(WriterCase{"BeforeTheExchange", "", true},
                                           WriterCase{"BeforeTheRename", "", false},
                                           WriterCase{"AfterTheExchange", "exchanged", true}),
                         [](const ::testing::TestParamInfo<WriterCase>& p) {
                           return std::string(p.param.name);
                         });

// ---- Runs by other users ----------------------------------------------------

// A run by uid 1002 (in the FidoNet group) over the FidoNet user's folders,
// which the group may write: a file it could not give back to its owner is
// left alone, and so is one it may not write (by its bits, or its ACL),
// although the folder would let a rename through. Its own file is mended.
// Run as the owner, everything is mended and keeps owner, group and mode.
TEST(RootEndToEnd, ARunByAnotherUserLeavesWhatItCannotKeepOrMayNotWrite) {
  const std::string reason = CannotRunAsOtherUsers();
  if (!reason.empty()) GTEST_SKIP() << reason;
  TempDir dir;
  MakeFidoSystem(dir, {{"G.RUL", "Area: ger.g\r\n"},
                       {"M.RUL", "Area: ger.m\r\n"},
                       {"R.RUL", "Area: ger.r\r\n"},
                       {"ACL.RUL", "Area: ger.acl\r\n"}});
  for (const char* folder : {"", "rules", "fe"}) {
    Chown(dir.At(folder), kFido, kFidoGroup);
    ::chmod(dir.At(folder).c_str(), 02775);
  }
  for (const char* name : {"rules/G.RUL", "rules/ACL.RUL", "fe/RULELIST.FE"}) {
    Chown(dir.At(name), kFido, kFidoGroup);
    ::chmod(dir.At(name).c_str(), 0664);
  }
  Chown(dir.At("rules/M.RUL"), kOther, kFidoGroup);
  ::chmod(dir.At("rules/M.RUL").c_str(), 0664);
  ::chmod(dir.At("rules/R.RUL").c_str(), 0644);  // 1001:1001
  const bool acl =
      std::system(("setfacl -m u:1002:r '" + dir.At("rules/ACL.RUL") + "' 2>/dev/null").c_str()) ==
      0;
  if (!acl) {
    std::filesystem::remove(dir.At("rules/ACL.RUL"));
  }
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
    if (entry.is_regular_file()) SetOldTime(entry.path().string());
  }
  const auto before = Snapshot(dir.path());

  // A umask that leaves the group its write right, so that both users may
  // append to the log.
  RunOptions options;
  options.inChild = [] { ::umask(002); };
  const ProgramRun other =
      RunAs(dir.path(), {"--reuid=1002", "--regid=1002", "--groups=2000"}, {"FILE"}, options);
  EXPECT_EQ(other.exitStatus, 1);
  const std::string aclLine = acl ? ScreenCheck("ACL.RUL", words::kUCase + words::IoError(5)) : "";
  EXPECT_EQ(other.out,
            kBanner + kScreenFileMode + kScreenReadConfig + kScreenIndexSupport + aclLine +
                ScreenCheck("G.RUL", words::kUCase + words::IoError(5)) +
                ScreenCheck("M.RUL", words::kUCase + words::kModified) +
                ScreenCheck("R.RUL", words::kUCase + words::IoError(5)) + ScreenWrite(acl ? 4 : 3) +
                ScreenError(words::IoError(5, "RULELIST.FE")) + ScreenReport(0, 1, 0, acl ? 3 : 2));
  const std::string log = MaskLogTimes(dir.Read("TAGMEND.LOG"));
  // Only the owner that cannot be kept has a remark; the read-only files
  // have none.
  EXPECT_NE(log.find(LogCheck("G.RUL", words::kUCase + words::IoError(5) + words::kOwnerNotKept)),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(LogCheck("R.RUL", words::kUCase + words::IoError(5))), std::string::npos)
      << log;
  if (acl) {
    EXPECT_NE(log.find(LogCheck("ACL.RUL", words::kUCase + words::IoError(5))), std::string::npos)
        << log;
  }
  EXPECT_NE(log.find(LogError(words::IoError(5, "RULELIST.FE owner cannot be kept"))),
            std::string::npos)
      << log;
  ExpectUntouchedBut(before, Snapshot(dir.path()), {"rules/M.RUL"});
  const FileState m = StateOf(dir.At("rules/M.RUL"));
  EXPECT_EQ(m.bytes, "Area        : GER.M\r\n");
  EXPECT_EQ(m.uid, kOther);
  EXPECT_EQ(m.gid, kFidoGroup);
  EXPECT_EQ(m.mode, before.at("rules/M.RUL").mode);
  EXPECT_TRUE(m.mtime == before.at("rules/M.RUL").mtime);
  EXPECT_EQ(FolderNames(dir.At("rules")).size(), acl ? 4u : 3u);  // no temporary file

  // The owner's run mends the rest; owners, groups, modes and times stay.
  const auto beforeOwner = Snapshot(dir.path());
  const ProgramRun owner =
      RunAs(dir.path(), {"--reuid=1001", "--regid=1001", "--groups=2000"}, {"FILE"}, options);
  EXPECT_EQ(owner.exitStatus, 0) << owner.out;
  const auto after = Snapshot(dir.path());
  for (const char* name : {"rules/G.RUL", "rules/R.RUL", "rules/ACL.RUL", "fe/RULELIST.FE"}) {
    if (!acl && std::string(name) == "rules/ACL.RUL") continue;
    SCOPED_TRACE(name);
    ASSERT_EQ(after.count(name), 1u);
    const FileState& was = beforeOwner.at(name);
    const FileState& now = after.at(name);
    EXPECT_NE(now.bytes, was.bytes);
    EXPECT_EQ(now.uid, was.uid);
    EXPECT_EQ(now.gid, was.gid);
    EXPECT_EQ(now.mode, was.mode);
    if (std::string(name) != "fe/RULELIST.FE") {
      EXPECT_TRUE(now.mtime == was.mtime);
    }
  }
  if (acl) {
    char value[256];
    EXPECT_GT(
        ::getxattr(dir.At("rules/ACL.RUL").c_str(), "system.posix_acl_access", value, sizeof value),
        0);
  }
}

// The file's owner runs, but the file's group (root gave it to 2000, mode
// 0640) is not one of his: the new file could keep the owner but not the
// group, so it is not replaced, and the file keeps group, owner, mode,
// bytes and time. A file of his own group is mended.
TEST(RootEndToEnd, ARunByTheOwnerOutsideTheFilesGroupLeavesTheFileAlone) {
  const std::string reason = CannotRunAsOtherUsers();
  if (!reason.empty()) GTEST_SKIP() << reason;
  TempDir dir;
  MakeFidoSystem(dir, {{"A.RUL", "Area: ger.a\r\n"}, {"G.RUL", "Area: ger.g\r\n"}});
  Chown(dir.At("rules/G.RUL"), kFido, kFidoGroup);
  ASSERT_EQ(::chmod(dir.At("rules/G.RUL").c_str(), 0640), 0);
  SetOldTime(dir.At("rules/G.RUL"));
  const auto before = Snapshot(dir.path());

  const ProgramRun run =
      RunAs(dir.path(), {"--reuid=1001", "--regid=1001", "--clear-groups"}, {"FILE"});
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.out, kBanner + kScreenFileMode + kScreenReadConfig + kScreenIndexSupport +
                         ScreenCheck("A.RUL", words::kUCase + words::kModified) +
                         ScreenCheck("G.RUL", words::kUCase + words::IoError(5)) + ScreenWrite(2) +
                         ScreenReport(0, 1, 0, 1));
  const std::string log = MaskLogTimes(dir.Read("TAGMEND.LOG"));
  EXPECT_NE(log.find(LogCheck("G.RUL", words::kUCase + words::IoError(5) + words::kOwnerNotKept)),
            std::string::npos)
      << log;
  const auto after = Snapshot(dir.path());
  ExpectUntouchedBut(before, after, {"rules/A.RUL", "fe/RULELIST.FE"});
  const FileState& a = after.at("rules/A.RUL");
  EXPECT_EQ(a.bytes, "Area        : GER.A\r\n");
  EXPECT_TRUE(a.mtime == before.at("rules/A.RUL").mtime);
  EXPECT_EQ(a.uid, kFido);
  EXPECT_EQ(a.gid, kFido);
  EXPECT_EQ(a.mode, before.at("rules/A.RUL").mode);
  const FileState& g = after.at("rules/G.RUL");
  EXPECT_EQ(g.uid, kFido);
  EXPECT_EQ(g.gid, kFidoGroup);
  EXPECT_EQ(g.mode, 0640u);
  EXPECT_EQ(g.bytes, "Area: ger.g\r\n");
  EXPECT_EQ(FolderNames(dir.At("rules")), (std::vector<std::string>{"A.RUL", "G.RUL"}));
  EXPECT_EQ(DecodeRulesIndex(dir.Read("fe/RULELIST.FE")).entries,
            (Pairs{{"GER.A", "A.RUL"}, {"GER.G", "G.RUL"}}));
}

// ---- Standard descriptors, read-only logs, new files ------------------------

const std::map<std::string, std::string> kMend = {{"A.RUL", "Area: ger.a\r\nRule A.\r\n"}};
const std::string kMendScreen = kScreenFileMode + kScreenReadConfig + kScreenIndexSupport +
                                ScreenCheck("A.RUL", words::kUCase + words::kModified) +
                                ScreenWrite(1) + ScreenReport(0, 1, 0, 0);
const std::string kMendLog = kLogHead + LogCall("FILE") + LogReadConfig() + LogIndexSupport() +
                             LogCheck("A.RUL", words::kUCase + words::kModified) + LogWrite(1) +
                             LogReport(0, 1, 0, 0);

// Started with standard output (or all three standard descriptors) closed:
// the log is no screen, the run does its work and ends with 1; a quiet run
// asks nothing of the screen and ends with 0.
TEST(RootEndToEnd, ClosedStandardDescriptorsTakeNoFile) {
  struct Case {
    const char* name;
    std::vector<int> closed;
    std::vector<std::string> args;
    int exitStatus;
  };
  for (const Case& c : {Case{"output", {1}, {"FILE"}, 1}, Case{"all three", {0, 1, 2}, {"FILE"}, 1},
                        Case{"output, quiet", {1}, {"FILE", "/Q"}, 0}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    MakeSystem(dir, kMend);
    const auto before = Snapshot(dir.path());
    RunOptions options;
    options.inChild = [&c] {
      for (const int fd : c.closed) ::close(fd);
    };
    const ProgramRun run = RunTagmendWith(dir.path(), c.args, options);
    EXPECT_EQ(run.exitStatus, c.exitStatus);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    std::string log = kMendLog;
    if (c.args.size() > 1) log.replace(log.find("FILE"), 4, "FILE /Q");
    EXPECT_EQ(MaskLogTimes(dir.Read("TAGMEND.LOG")), log);
    ExpectUntouchedBut(before, Snapshot(dir.path()), {"rules/A.RUL", "fe/RULELIST.FE"});
    EXPECT_EQ(dir.Read("rules/A.RUL"), "Area        : GER.A\r\nRule A.\r\n");
  }
}

// A log whose owner-write bit is clear is not appended to, by root either.
TEST(RootEndToEnd, AReadOnlyLogIsNotAppendedTo) {
  TempDir dir;
  MakeSystem(dir, kMend);
  dir.Write("TAGMEND.LOG", "an earlier run\r\n");
  ASSERT_EQ(::chmod(dir.At("TAGMEND.LOG").c_str(), 0444), 0);
  const auto before = Snapshot(dir.path());
  const ProgramRun run = RunTagmend(dir.path(), {"FILE"});
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.out, kBanner + kMendScreen);
  EXPECT_EQ(run.err, "tagmend: cannot write TAGMEND.LOG: Permission denied\n");
  EXPECT_EQ(dir.Read("TAGMEND.LOG"), "an earlier run\r\n");
  ExpectUntouchedBut(before, Snapshot(dir.path()), {"rules/A.RUL", "fe/RULELIST.FE"});
}

// A new index and a new log in folders with a default ACL get the ACL a
// file made there by `touch` gets (its mask rw-), and with no ACL the mode
// the umask leaves of 0666.
TEST(RootEndToEnd, NewFilesGetTheRightsOfAnyNewFile) {
  TempDir dir;
  MakeSystem(dir, kMend);
  std::filesystem::remove(dir.At("fe/RULELIST.FE"));
  RunOptions options;
  options.inChild = [] { ::umask(002); };
  ProgramRun run = RunTagmendWith(dir.path(), {"FILE", "-F"}, options);
  EXPECT_EQ(run.exitStatus, 0) << run.out;
  struct stat st {};
  ASSERT_EQ(::stat(dir.At("fe/RULELIST.FE").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0664u);
  ASSERT_EQ(::stat(dir.At("TAGMEND.LOG").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0664u);

  std::filesystem::remove(dir.At("fe/RULELIST.FE"));
  std::filesystem::remove(dir.At("TAGMEND.LOG"));
  const std::string acl = "u:4323:rw,g::r,o::-,m::rwx";
  if (std::system(
          ("setfacl -d -m " + acl + " '" + dir.At("fe") + "' '" + dir.path() + "' 2>/dev/null")
              .c_str()) != 0) {
    GTEST_SKIP() << "setfacl is not installed, or this file system takes no ACLs";
  }
  ASSERT_EQ(std::system(("touch '" + dir.At("fe/touched") + "'").c_str()), 0);
  run = RunTagmend(dir.path(), {"INDEX", "-F"});
  EXPECT_EQ(run.exitStatus, 0) << run.out;
  char expected[256];
  const ssize_t size = ::getxattr(dir.At("fe/touched").c_str(), "system.posix_acl_access", expected,
                                  sizeof expected);
  ASSERT_GT(size, 0);
  for (const char* name : {"fe/RULELIST.FE", "TAGMEND.LOG"}) {
    char got[256];
    const ssize_t n = ::getxattr(dir.At(name).c_str(), "system.posix_acl_access", got, sizeof got);
    EXPECT_EQ(std::string(got, n > 0 ? static_cast<size_t>(n) : 0),
              std::string(expected, static_cast<size_t>(size)))
        << name;
  }
}

}  // namespace
}  // namespace tagmend::testing
#endif
