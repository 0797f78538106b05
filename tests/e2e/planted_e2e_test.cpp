// Names planted by another user in shared, sticky folders (a spool folder of
// mode 1777): a temporary file's name that carries the inode number and the
// fingerprint of someone else's rules file, or of root's index, both of which
// anyone who may read the file can work out. A nightly run as root moves
// none of them under the name they point at: Bob's rules stay Bob's, root's
// index stays root's, and each planted file stays where it is, named in the
// log. The fingerprints were worked out apart, by hand.
#include <gtest/gtest.h>

#ifdef _WIN32
TEST(PlantedEndToEnd, RunsOnPosixSystemsOnly) {
  GTEST_SKIP() << "owners and sticky folders are POSIX";
}
#else
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

#include "support/e2e.h"
#include "support/files.h"
#include "support/status_lines.h"
#include "support/system_state.h"
#include "support/temp_dir.h"

namespace tagmend::testing {
namespace {

constexpr uid_t kBob = 2001;
constexpr uid_t kAlice = 2002;
constexpr uid_t kCarol = 2003;

const std::string kBobRules = "Area: bob.rules\r\nBob's rules.\r\n";
const std::string kBobFingerprint = "7e3963dc9973242b";
const std::string kCarolRules = "Area: carol.rules\r\nCarol's rules.\r\n";
const std::string kCarolFingerprint = "65b9a721e9d3bc77";
const std::string kEmptyFingerprint = "e9e0033e3badaf36";  // of the empty index
const std::string kAlicesText = "Area        : ALICE\r\nWhat Alice wants Bob's echo to say.\r\n";

ino_t InodeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

uid_t OwnerOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_uid;
}

std::string NameAfter(const std::string& path, const std::string& fingerprint) {
  return ".tagmend-i" + std::to_string(InodeOf(path)) + "-" + fingerprint;
}

// Alice's own file under `name` in `folder`.
void PlantAs(uid_t owner, const TempDir& dir, const std::string& path, const std::string& text) {
  dir.Write(path, text);
  ASSERT_EQ(::chown(dir.At(path).c_str(), owner, owner), 0);
  SetOldTime(dir.At(path));
}

TEST(PlantedEndToEnd, NamesOfOtherUsersFilesMoveNothingInStickyFolders) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give files to other users";
  TempDir dir;
  MakeSystem(dir, {{"BOB.RUL", kBobRules}, {"CAROL.RUL", kCarolRules}, {"CAROL2.RUL", kBobRules}});
  ASSERT_EQ(::chmod(dir.At("rules").c_str(), 01777), 0);
  ASSERT_EQ(::chmod(dir.At("fe").c_str(), 01777), 0);
  ASSERT_EQ(::chown(dir.At("rules/BOB.RUL").c_str(), kBob, kBob), 0);
  ASSERT_EQ(::chown(dir.At("rules/CAROL.RUL").c_str(), kCarol, kCarol), 0);
  ASSERT_EQ(::chown(dir.At("rules/CAROL2.RUL").c_str(), kCarol, kCarol), 0);
  // Alice's text named after Bob's rules and after root's index; and, where
  // the system lets a link be made to a file of another user's, a second
  // name of Carol's other file, named after CAROL.RUL.
  const std::string atBob = NameAfter(dir.At("rules/BOB.RUL"), kBobFingerprint);
  PlantAs(kAlice, dir, "rules/" + atBob, kAlicesText);
  const std::string atIndex = NameAfter(dir.At("fe/RULELIST.FE"), kEmptyFingerprint);
  PlantAs(kAlice, dir, "fe/" + atIndex, "not an index of root's\r\n");
  const std::string atCarol = NameAfter(dir.At("rules/CAROL.RUL"), kCarolFingerprint);
  ASSERT_EQ(::link(dir.At("rules/CAROL2.RUL").c_str(), dir.At("rules/" + atCarol).c_str()), 0);
  const auto before = Snapshot(dir.path());

  const ProgramRun run = RunTagmend(dir.path(), {"FILE"});
  EXPECT_EQ(run.exitStatus, 0) << run.out;
  const auto after = Snapshot(dir.path());
  // Each file mended in its place, of its owner; the index rewritten, root's.
  EXPECT_EQ(dir.Read("rules/BOB.RUL"), "Area        : BOB.RULES\r\nBob's rules.\r\n");
  EXPECT_EQ(OwnerOf(dir.At("rules/BOB.RUL")), kBob);
  EXPECT_EQ(dir.Read("rules/CAROL.RUL"), "Area        : CAROL.RULES\r\nCarol's rules.\r\n");
  EXPECT_EQ(OwnerOf(dir.At("rules/CAROL.RUL")), kCarol);
  EXPECT_EQ(OwnerOf(dir.At("fe/RULELIST.FE")), 0u);
  EXPECT_NE(dir.Read("fe/RULELIST.FE"), "not an index of root's\r\n");
  // The planted files as they were (Carol's other file split from its
  // second name by its mend, as any file with two names is).
  ExpectUntouchedBut(before, after,
                     {"rules/BOB.RUL", "rules/CAROL.RUL", "rules/CAROL2.RUL", "fe/RULELIST.FE"});
  const std::string log = MaskLogTimes(dir.Read("TAGMEND.LOG"));
  for (const std::string& left : {"rules\\" + atBob, "rules\\" + atCarol, "fe\\" + atIndex}) {
    EXPECT_NE(log.find(LogInfo("temporary file left, not provably stale -> " + left)),
              std::string::npos)
        << left << "\n"
        << log;
  }
  EXPECT_EQ(log.find("put back"), std::string::npos) << log;
}

}  // namespace
}  // namespace tagmend::testing
#endif
