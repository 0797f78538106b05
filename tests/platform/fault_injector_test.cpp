// The fault-injecting platform wrapper of the tests: which calls a rule
// acts on, what a failed call leaves, actions before and after a call that
// change its arguments and its result, the files it hands out, and groups.
// Over the in-memory platform, so that every call is deterministic.
#include "support/fault_injector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "support/memory_platform.h"

namespace tagmend::testing {
namespace {

constexpr FileTime kOld{1'600'000'000, 0};

// Keeps the order of the listing, so a comparison checks the order as well as the names.
std::vector<std::string> Names(const std::vector<DirEntry>& entries) {
  std::vector<std::string> names;
  for (const DirEntry& e : entries) names.push_back(e.name);
  return names;
}

// Lists the folders one after another through the platform given, so each one counts as a call for
// the rules. The codes come back in the order of the folders.
std::vector<int> ListingCodes(Platform& p, const std::vector<std::string>& dirs) {
  std::vector<int> codes;
  for (const std::string& dir : dirs) {
    std::vector<DirEntry> entries;
    codes.push_back(p.ListDirectory(dir, &entries).code);
  }
  return codes;
}

TEST(FaultInjectorTest, ActsOnTheNthCallOfItsOperationWhosePathMatches) {
  MemoryPlatform memory;
  memory.AddFolder("rules");
  memory.AddFolder("fe");
  memory.AddFolder("old/rules");
  FaultInjector p(memory);
  // The rule counts only the calls that match it: "rules" is its first, "fe" is passed over, and
  // "rules\" is its second, which fails with 4. The later "old/rules" and "rules/" are its third
  // and fourth and go through.
  FaultRule& second = p.On(PlatformOp::ListDirectory).Path("rules").Nth(2).Fail(4, "Too many");
  // Calls of another folder or another operation are not counted by it.
  EXPECT_EQ(ListingCodes(p, {"rules", "fe", "rules\\"}), (std::vector<int>{0, 0, 4}));
  std::unique_ptr<InputFile> file;
  EXPECT_EQ(p.OpenRead("rules", &file).code, kDosAccessDenied);  // a folder: the memory's own
  EXPECT_EQ(ListingCodes(p, {"old/rules", "rules/"}), (std::vector<int>{0, 0}));
  // hits() counts the calls the rule acted on, not those it matched: four listings matched, one
  // was the second. calls() counts by operation whatever the path, hence 3 + 2 = 5 listings.
  EXPECT_EQ(second.hits(), 1);
  EXPECT_EQ(p.calls(PlatformOp::ListDirectory), 5);
  EXPECT_EQ(p.calls(PlatformOp::OpenRead), 1);
  EXPECT_EQ(p.calls(PlatformOp::ReplaceFile), 0);
}

TEST(FaultInjectorTest, APathMatchesInEitherSpellingAndByWholeNamesAtItsEnd) {
  struct Case {
    const char* rule;
    const char* call;
    bool matches;
  };
  // A match has to begin at a separator or at the start of the path, so "A.RUL" does not fit
  // "d/BA.RUL". It also has to reach the end: "rules" stands for the folder itself and not for the
  // files in it. A trailing separator makes no difference, but "/" alone must still match itself.
  for (const Case& c :
       {Case{"rules", "rules", true}, Case{"rules", "rules\\", true},
        Case{"rules", "C:\\fido\\rules", true}, Case{"rules", "/x/rules/", true},
        Case{"rules", "xrules", false}, Case{"rules", "rules/A.RUL", false},
        Case{"rules/A.RUL", "d\\rules\\A.RUL", true}, Case{"rules\\A.RUL", "d/rules/A.RUL", true},
        Case{"A.RUL", "d/BA.RUL", false}, Case{".", ".", true}, Case{"/", "/", true}}) {
    // The memory is empty, so a call the rule leaves alone fails too, with the memory's own code.
    // That is why the check below compares with kDosDiskFull instead of asking whether the open
    // succeeded.
    MemoryPlatform memory;
    FaultInjector p(memory);
    const FaultRule& rule = p.On(PlatformOp::OpenRead).Path(c.rule).Fail(kDosDiskFull);
    std::unique_ptr<InputFile> file;
    const IoResult opened = p.OpenRead(c.call, &file);
    EXPECT_EQ(rule.hits(), c.matches ? 1 : 0) << c.rule << " / " << c.call;
    EXPECT_EQ(opened.code == kDosDiskFull, c.matches) << c.rule << " / " << c.call;
  }
}

TEST(FaultInjectorTest, AFailedCallTouchesNothingAndGivesWhatItsOperationGives) {
  MemoryPlatform memory;
  // Both files exist, so the calls on them would succeed without the rules, and a failure below
  // can come only from the wrapper.
  memory.AddFile("rules\\A.RUL", "old", kOld);
  memory.AddFile("LOG", "", kOld);
  FaultInjector p(memory);
  for (const PlatformOp op :
       {PlatformOp::ListDirectory, PlatformOp::OpenRead, PlatformOp::ReadFile,
        PlatformOp::ReplaceFile, PlatformOp::OpenAppend, PlatformOp::RemoveStaleTemporaries,
        PlatformOp::LockRunFolder, PlatformOp::WriteStdout, PlatformOp::FlushStdout}) {
    p.On(op).Fail(kDosSharingViolation, "held");
  }
  // Starts with one entry, as the contents and the notes below start with something stale: a
  // failed call has to clear what it hands back, and an output that was empty before could not
  // show that.
  std::vector<DirEntry> entries = {DirEntry{}};
  const IoResult listed = p.ListDirectory("rules", &entries);
  EXPECT_EQ(listed.code, kDosSharingViolation);
  EXPECT_EQ(listed.reason, "held");
  EXPECT_TRUE(entries.empty());
  std::unique_ptr<InputFile> input;
  EXPECT_EQ(p.OpenRead("rules\\A.RUL", &input).code, kDosSharingViolation);
  EXPECT_EQ(input, nullptr);
  std::string contents = "stale";
  EXPECT_EQ(p.ReadFile("rules\\A.RUL", &contents).code, kDosSharingViolation);
  EXPECT_EQ(contents, "");
  EXPECT_EQ(p.ReplaceFile("rules\\A.RUL", "new", &kOld).code, kDosSharingViolation);
  EXPECT_EQ(memory.Contents("rules\\A.RUL"), "old");
  std::unique_ptr<AppendFile> log;
  EXPECT_EQ(p.OpenAppend("LOG", &log).code, kDosSharingViolation);
  EXPECT_EQ(log, nullptr);
  EXPECT_EQ(memory.File("rules\\A.RUL")->mtime, kOld);
  std::vector<TemporaryNote> notes = {TemporaryNote{}};
  EXPECT_EQ(p.RemoveStaleTemporaries("rules", &notes).code, kDosSharingViolation);
  EXPECT_TRUE(notes.empty());
  std::unique_ptr<RunLock> lock;
  EXPECT_EQ(p.LockRunFolder("rules", 60, nullptr, &lock).code, kDosSharingViolation);
  EXPECT_EQ(lock, nullptr);
  EXPECT_FALSE(memory.RunLockHeld("rules"));
  // The two stdout calls return a bool, so the code and the reason of the rule are not seen by the
  // caller, only that the call failed.
  EXPECT_FALSE(p.WriteStdout("shown"));
  EXPECT_EQ(memory.screen, "");
  EXPECT_FALSE(p.FlushStdout());
  // Nothing of it reached the memory's record of what was done.
  EXPECT_TRUE(memory.replaced.empty());
  EXPECT_TRUE(memory.appends.empty());
  EXPECT_TRUE(memory.lockWaits.empty());
}

TEST(FaultInjectorTest, RefusesRulesThatCannotBe) {
  MemoryPlatform memory;
  FaultInjector p(memory);
  // The refusal comes while the rule is being made, before a call is. Now and ReplaceGroupCapacity
  // cannot be made to fail; a test changes the capacity with Instead. A failure needs a code other
  // than success, and Nth counts from 1, so 0 would name no call.
  EXPECT_THROW(p.On(PlatformOp::Now).Fail(kDosOther), std::invalid_argument);
  EXPECT_THROW(p.On(PlatformOp::ReplaceGroupCapacity).Fail(kDosOther), std::invalid_argument);
  EXPECT_THROW(p.On(PlatformOp::ReplaceFile).Fail(IoResult::Ok()), std::invalid_argument);
  EXPECT_THROW(p.On(PlatformOp::ReplaceFile).Nth(0), std::invalid_argument);
}

// The bytes written, a replacement's text and time, and the wait for the
// run lock, changed before the call is made.
TEST(FaultInjectorTest, ABeforeActionChangesTheArgumentsOfTheCall) {
  MemoryPlatform memory;
  memory.AddFolder("rules");
  FaultInjector p(memory);
  // Where looks at the arguments as the caller gave them, so "Mode\n" passes unchanged. The mark
  // is added after the line end already in the text, which gives "Check\n!" on the screen.
  p.On(PlatformOp::WriteStdout)
      .Where([](const PlatformCall& c) { return c.bytes->find("Check") != std::string::npos; })
      .Before([](PlatformCall& c) { *c.bytes += "!"; });
  p.On(PlatformOp::ReplaceFile).Path("A.RUL").Before([](PlatformCall& c) {
    *c.bytes = "changed";
    *c.fileTime = FileTime{42, 0};
  });
  // The caller asks for 60 seconds and the memory records the wait it was given, so the 0 in
  // lockWaits shows that the changed argument is the one passed on.
  p.On(PlatformOp::LockRunFolder).Before([](PlatformCall& c) { *c.waitSeconds = 0; });
  EXPECT_TRUE(p.WriteStdout("Mode\n"));
  EXPECT_TRUE(p.WriteStdout("Check\n"));
  EXPECT_EQ(memory.screen, "Mode\nCheck\n!");
  ASSERT_TRUE(p.ReplaceFile("rules\\A.RUL", "asked", &kOld).ok());
  EXPECT_EQ(memory.Contents("rules\\A.RUL"), "changed");
  EXPECT_EQ(memory.File("rules\\A.RUL")->mtime, (FileTime{42, 0}));
  // The path of the rule names A.RUL alone, so this replacement keeps the text it was asked to
  // write.
  ASSERT_TRUE(p.ReplaceFile("rules\\B.RUL", "asked", &kOld).ok());
  EXPECT_EQ(memory.Contents("rules\\B.RUL"), "asked");
  std::unique_ptr<RunLock> lock;
  ASSERT_TRUE(p.LockRunFolder("rules", 60, nullptr, &lock).ok());
  EXPECT_EQ(memory.lockWaits, std::vector<int>{0});
}

// A writer that changes the file between its read and its replacement: the
// replacement of the file read finds it changed, as it would beside a
// tosser; and the number of the call tells which replacement it is.
TEST(FaultInjectorTest, ABeforeActionActsBetweenTwoCalls) {
  MemoryPlatform memory;
  memory.AddFile("rules\\A.RUL", "old a", kOld);
  memory.AddFile("rules\\B.RUL", "old b", kOld);
  FaultInjector p(memory);
  std::vector<std::string> seen;
  // No path is set, so the rule acts on both replacements. It runs before the memory compares the
  // file with its origin, which is what lets a change made here be noticed by that same call.
  p.On(PlatformOp::ReplaceFile).Before([&](PlatformCall& c) {
    seen.push_back(std::to_string(c.number) + " " + c.path);
    // The new file has the old time, but it is another file and has 6 bytes where the one read had
    // 5, so the origin taken by OpenRead no longer fits and the replacement is refused.
    if (c.number == 2) memory.AddFile("rules\\B.RUL", "tossed", kOld);
  });
  for (const char* name : {"rules\\A.RUL", "rules\\B.RUL"}) {
    std::unique_ptr<InputFile> file;
    // The origin has to be taken before the replacement of the same file: it describes the file as
    // it was read, and the second pass reads B.RUL before the rule swaps it.
    ASSERT_TRUE(p.OpenRead(name, &file, ReadFor::Rewrite).ok());
    std::shared_ptr<const FileOrigin> origin = file->origin();
    ASSERT_NE(origin, nullptr);  // the wrapper's file hands the origin on
    const ReplaceResult replaced = p.ReplaceFile(name, "new", &kOld, &origin);
    EXPECT_EQ(replaced.ok(), std::string(name) == "rules\\A.RUL") << name;
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"1 rules\\A.RUL", "2 rules\\B.RUL"}));
  EXPECT_EQ(memory.Contents("rules\\A.RUL"), "new");
  EXPECT_EQ(memory.Contents("rules\\B.RUL"), "tossed");
}

TEST(FaultInjectorTest, InsteadAndAfterGiveAndChangeTheResult) {
  MemoryPlatform memory;
  memory.AddFile("rules\\A.RUL", "a", kOld);
  memory.AddFile("rules\\B.RUL", "b", kOld);
  FaultInjector p(memory);
  p.On(PlatformOp::ListingInSearchOrder).Instead([](PlatformCall& c) { *c.answer = true; });
  // Runs once the memory has filled the entries, so there is something to sort. The memory lists
  // B.RUL before A.RUL, and the order checked below is therefore the work of this action.
  p.On(PlatformOp::ListDirectory).After([](PlatformCall& c) {
    std::sort(c.entries->begin(), c.entries->end(),
              [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  });
  // Only the time with 42 seconds gets the made-up date; other times are still converted by the
  // memory.
  p.On(PlatformOp::ToLocalTime)
      .Where([](const PlatformCall& c) { return c.fileTime->seconds == 42; })
      .Instead([](PlatformCall& c) { *c.localTime = LocalTime{1999, 12, 31, 23, 59, 59, 0}; });
  // The file has been replaced by the time this runs. The result stays ok and only timeError is
  // set, so the caller sees a new text whose time was not kept.
  p.On(PlatformOp::ReplaceFile).After([](PlatformCall& c) {
    if (c.result->ok()) c.replacement->timeError = kDosAccessDenied;
  });
  const FaultRule& capacity =
      p.On(PlatformOp::ReplaceGroupCapacity).Instead([](PlatformCall& c) { *c.groupCapacity = 2; });
  EXPECT_TRUE(p.ListingInSearchOrder());
  std::vector<DirEntry> entries;
  ASSERT_TRUE(p.ListDirectory("rules", &entries).ok());
  EXPECT_EQ(Names(entries), (std::vector<std::string>{"A.RUL", "B.RUL"}));  // the memory's reversed
  EXPECT_EQ(p.ToLocalTime(FileTime{42, 0}).year, 1999);
  EXPECT_EQ(p.ToLocalTime(memory.ClockTime()).year, memory.clock.year);  // the memory's own
  const ReplaceResult replaced = p.ReplaceFile("rules\\A.RUL", "new", &kOld);
  EXPECT_TRUE(replaced.ok());
  EXPECT_EQ(replaced.timeError, kDosAccessDenied);
  EXPECT_EQ(memory.Contents("rules\\A.RUL"), "new");
  EXPECT_EQ(p.ReplaceGroupCapacity(), 2u);
  // A call answered by Instead counts as a hit, just as a failed one does.
  EXPECT_EQ(capacity.hits(), 1);
}

// The first rule that fails or replaces a call decides; every acting rule's
// actions before and after it run, in the order the rules were made.
TEST(FaultInjectorTest, RulesActInTheOrderTheyWereMade) {
  MemoryPlatform memory;
  memory.AddFolder("rules");
  FaultInjector p(memory);
  std::vector<std::string> order;
  // Makes an action that records its label. The label is copied into the inner lambda because the
  // parameter is gone when note returns; the list is held by reference and must outlive the rules'
  // calls.
  const auto note = [&order](const std::string& what) {
    return [&order, what](PlatformCall&) { order.push_back(what); };
  };
  p.On(PlatformOp::ListDirectory).Before(note("before 1")).After(note("after 1"));
  p.On(PlatformOp::ListDirectory).Nth(2).Fail(kDosDiskFull).After(note("after 2"));
  p.On(PlatformOp::ListDirectory).Fail(kDosOther).Before(note("before 3"));
  std::vector<DirEntry> entries;
  // In the first call the second rule stays out, as it waits for call 2, so the third rule's
  // kDosOther is the result. In the second call both would fail it and the earlier rule wins with
  // kDosDiskFull, yet the third rule's Before still runs.
  EXPECT_EQ(p.ListDirectory("rules", &entries).code, kDosOther);
  EXPECT_EQ(p.ListDirectory("rules", &entries).code, kDosDiskFull);
  EXPECT_EQ(order, (std::vector<std::string>{"before 1", "before 3", "after 1", "before 1",
                                             "before 3", "after 1", "after 2"}));
}

// The files it hands out go through it: the nth read of a file, counted
// over its openings, and each opening numbered; ReadFile opens and reads
// through the same rules.
TEST(FaultInjectorTest, ReadsAndAppendsOfTheFilesItHandsOutAreOperations) {
  MemoryPlatform memory;
  // With pieces of 2 bytes, the 6 bytes of A.CFG take three reads and a fourth that finds the end.
  memory.readPiece = 2;
  memory.AddFile("A.CFG", "abcdef", kOld);
  FaultInjector p(memory);
  std::vector<int> openings;
  // The count goes on over the openings: the first ReadFile stops at read 3, and the second makes
  // reads 4 to 7, so its own third read is not failed.
  const FaultRule& third = p.On(PlatformOp::Read).Path("A.CFG").Nth(3).Fail(kDosOther);
  p.On(PlatformOp::Read).After([&](PlatformCall& c) { openings.push_back(c.opening); });
  std::string contents;
  EXPECT_EQ(p.ReadFile("A.CFG", &contents).code, kDosOther);
  EXPECT_TRUE(p.ReadFile("A.CFG", &contents).ok());
  EXPECT_EQ(contents, "abcdef");
  EXPECT_EQ(third.hits(), 1);
  // Three reads of the first opening and four of the second. The failed read is among them, since
  // an After action runs for a failed call too.
  EXPECT_EQ(openings, (std::vector<int>{1, 1, 1, 2, 2, 2, 2}));
  EXPECT_EQ(p.calls(PlatformOp::ReadFile), 2);
  EXPECT_EQ(p.calls(PlatformOp::OpenRead), 2);

  std::unique_ptr<AppendFile> log;
  ASSERT_TRUE(p.OpenAppend("TAGMEND.LOG", &log).ok());
  // Made after the log was opened and still in force for it: the file asks the rules at each
  // append, not at its opening.
  p.On(PlatformOp::Append).Nth(2).Fail(kDosDiskFull);
  EXPECT_TRUE(log->Append("one\r\n").ok());
  EXPECT_EQ(log->Append("two\r\n").code, kDosDiskFull);
  // The failed append leaves no part of its text, and the same open file goes on taking later
  // ones.
  EXPECT_TRUE(log->Append("three\r\n").ok());
  EXPECT_EQ(memory.Contents("TAGMEND.LOG"), "one\r\nthree\r\n");
  EXPECT_EQ(p.calls(PlatformOp::Append), 3);
}

// One by one, every file of a group goes through the wrapper's ReplaceFile
// and its rules; whole, the group goes to the wrapped platform as it came.
TEST(FaultInjectorTest, AGroupGoesOneByOneThroughReplaceFileOrWhole) {
  for (const FaultInjector::Groups groups :
       {FaultInjector::Groups::OneByOne, FaultInjector::Groups::Whole}) {
    const bool whole = groups == FaultInjector::Groups::Whole;
    SCOPED_TRACE(whole ? "whole" : "one by one");
    MemoryPlatform memory;
    // Stands between the wrapper under test and the memory only to count, so that it shows whether
    // a group arrived in one call.
    FaultInjector inner(memory, FaultInjector::Groups::Whole);
    FaultInjector p(inner, groups);
    // This rule sees single replacements. One by one, B.RUL fails and is not written; whole, no
    // ReplaceFile call is made on this wrapper, so the rule has nothing to act on and B.RUL is
    // written.
    p.On(PlatformOp::ReplaceFile).Path("B.RUL").Fail(kDosDiskFull);
    std::vector<FileReplacement> group = {{"A.RUL", "a", kOld, nullptr},
                                          {"B.RUL", "b", kOld, nullptr}};
    std::vector<ReplaceResult> results;
    std::vector<size_t> told;
    // Records the index of each file as it is reported, to check that both are told, in group
    // order, even when one of them failed.
    p.ReplaceFiles(&group, &results, [&](size_t i, const IoResult&) { told.push_back(i); });
    ASSERT_EQ(results.size(), 2u);
    EXPECT_TRUE(results[0].ok());
    EXPECT_EQ(results[1].code, whole ? kDosOk : kDosDiskFull);
    EXPECT_EQ(told, (std::vector<size_t>{0, 1}));
    EXPECT_EQ(p.calls(PlatformOp::ReplaceFiles), 1);
    EXPECT_EQ(p.calls(PlatformOp::ReplaceFile), whole ? 0 : 2);
    EXPECT_EQ(inner.calls(PlatformOp::ReplaceFiles), whole ? 1 : 0);
    EXPECT_EQ(memory.HasFile("B.RUL"), whole);
  }
  // A group that fails fails every file, and tells each.
  MemoryPlatform memory;
  FaultInjector p(memory);
  // Fails the group call itself, so neither file reaches the memory. Each still gets its own
  // result and its own report with the code of the rule, and a caller that handles files singly
  // needs no separate case for the group.
  p.On(PlatformOp::ReplaceFiles).Fail(kDosDiskFull);
  std::vector<FileReplacement> group = {{"A.RUL", "a", kOld, nullptr},
                                        {"B.RUL", "b", kOld, nullptr}};
  std::vector<ReplaceResult> results;
  int told = 0;
  p.ReplaceFiles(&group, &results,
                 [&](size_t, const IoResult& r) { told += r.code == kDosDiskFull ? 1 : 0; });
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[1].code, kDosDiskFull);
  EXPECT_EQ(told, 2);
  EXPECT_TRUE(memory.files().empty());
}

}  // namespace
}  // namespace tagmend::testing
