/*
 * Sets up, for each test, a rules folder inside a temporary directory and a run context with its
 * console and log already open. The two Add methods append table entries in call order, so the
 * first file added is entry 0. Reading the log closes both channels first, while the screen text
 * comes from the test platform.
 */
#include "normalise/rules_fixture.h"

#include "run/messages.h"
#include "support/files.h"
#include "support/split.h"

namespace tagmend::testing {
namespace {

std::string AsciiUpper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

}  // namespace

FileTime MtimeOf(const std::string& path) {
  return ExactMtime(path);
}

RulesFixture::RulesFixture() {
  dir.MakeDir("rules");
  ctx.settings.rulesPath = dir.path() + "/rules/";
  SetupColorScheme(ctx);
  OpenConsole(ctx, false);
  ctx.log.Open(dir.At("TAGMEND.LOG"));
}

void RulesFixture::AddRulesFile(const std::string& realName, const std::string& contents) {
  const std::string path = RulesPath(realName);
  WriteWholeFile(path, contents);
  // Set after the write, which would otherwise leave the current time on the file.
  EXPECT_TRUE(SetExactMtime(path, kOldTime));
  RulesFileEntry entry;
  entry.name = StoredName(AsciiUpper(realName));
  entry.realName = realName;
  entry.date = 0x2B29;  // 2001-09-09
  entry.time = 0x0E40;  // 01:50:00 (whatever the zone, the words are only carried)
  entry.exactTime = MtimeOf(path);
  EXPECT_EQ(entry.exactTime, kOldTime);
  ctx.table.entries.push_back(entry);
}

void RulesFixture::AddMissingRulesFile(const std::string& realName) {
  RulesFileEntry entry;
  entry.name = StoredName(AsciiUpper(realName));
  entry.realName = realName;
  entry.exactTime = kOldTime;
  ctx.table.entries.push_back(entry);
}

std::string RulesFixture::Log() {
  CloseChannels(ctx);
  return dir.Read("TAGMEND.LOG");
}

std::vector<std::string> RulesFixture::LogLines() {
  return SplitAt(Log(), "\r\n");
}

std::vector<std::string> RulesFixture::ScreenLines() const {
  return SplitAt(test.screen, "\n");
}

void RulesFixture::ReplacementsLoseTheTime(int code) {
  // The rule outlives this call, so the lambda holds the code by value. A replacement that failed
  // keeps its result as it is.
  platform.On(PlatformOp::ReplaceFile).After([code](PlatformCall& call) {
    if (call.result->ok()) call.replacement->timeError = code;
  });
}

}  // namespace tagmend::testing
