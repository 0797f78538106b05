// INDEX runs of the built program over the example system.
#include <gtest/gtest.h>

#include <filesystem>

#include "index/index_reader.h"
#include "support/e2e.h"
#include "support/status_lines.h"
#include "support/temp_dir.h"

namespace tagmend::testing {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(IndexEndToEnd, ExampleSystemGivesTheLooseTagsAndLeavesRulesFilesAlone) {
  TempDir dir;
  CopyExamples(dir.path());
  // Bytes and time are both taken before the run, because a rewrite with the same bytes would show
  // only in the time.
  const std::string before = dir.Read("rules/FIDO_GER.RUL");
  const auto mtimeBefore = std::filesystem::last_write_time(dir.At("rules/FIDO_GER.RUL"));

  const ProgramRun run = RunTagmend(dir.path(), {"index"});
  EXPECT_EQ(run.exitStatus, 0) << run.out;
  EXPECT_NE(run.out.find(ScreenWrite(7)), std::string::npos) << run.out;

  const DecodedIndex index = DecodeRulesIndex(dir.Read("fastecho/RULELIST.FE"));
  // Stops the test here, since the entries of an index that does not decode would prove nothing.
  ASSERT_TRUE(index.valid);
  // The order counts too: entries follow the file names, not the tags, so GER.TALK (DEUTSCH.RUL)
  // stands before FIDO.GER (FIDO_GER.RUL). The seven pairs match the 7 expected on screen and in
  // the log.
  EXPECT_EQ(index.entries, (Pairs{{"ALT.BINARIES.GER", "ALT_BINA.RUL"},
                                  {"THISFILEHASNOHEADEREITHER;THELISTGIVESITONE.", "AUTO.RUL"},
                                  {"GER.TALK", "DEUTSCH.RUL"},
                                  {"FIDO.GER", "FIDO_GER.RUL"},
                                  {"GER.LOWERCASE", "LOWER.RUL"},
                                  {"RULESOFANWHOSEHEADERGOTLOST.", "NOAREA.RUL"},
                                  {"ANNOBODYLISTED.", "ORPHAN.RUL"}}));
  EXPECT_EQ(dir.Read("rules/FIDO_GER.RUL"), before);
  EXPECT_EQ(std::filesystem::last_write_time(dir.At("rules/FIDO_GER.RUL")), mtimeBefore);

  const std::string log = MaskLogTimes(dir.Read("TAGMEND.LOG"));
  EXPECT_NE(log.find(LogWrite(7)), std::string::npos) << log;
}

// Asked for, the empty index is written; the run still says that it found no
// rules file.
TEST(IndexEndToEnd, ForceWritesAHeaderOnlyIndexWhereThereAreNoRulesFiles) {
  // The folder stays empty, without configuration or rules, and the index is then read from the
  // folder itself.
  TempDir dir;
  const ProgramRun run = RunTagmend(dir.path(), {"INDEX", "-F"});
  EXPECT_EQ(run.exitStatus, 1);
  const std::string bytes = dir.Read("RULELIST.FE");
  // The length 2 is needed because a plain C string would end at the leading zero byte; 2 + 62
  // makes 64 bytes.
  EXPECT_EQ(bytes, std::string("\x00\x01", 2) + std::string(62, '\0'));
}

}  // namespace
}  // namespace tagmend::testing
