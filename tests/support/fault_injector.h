// A Platform wrapper that fails, holds up or changes chosen calls of the
// platform it wraps, so that a test needs no Platform subclass of its own to
// inject a failure, to act between two calls (a tosser that changes a file
// after its read and before its replacement) or to change what a call gives
// back. It wraps any platform: the system's (SystemPlatform()), a
// TestPlatform with its fixed surroundings and captured screen, or a
// MemoryPlatform. Every call the wrapper does not act on goes to the wrapped
// platform as it is.
//
// A rule names an operation and the calls of it to act on, and what to do:
//
//   TestPlatform test;
//   FaultInjector platform(test);
//   // The first listing of the rules folder fails with code 4.
//   platform.On(PlatformOp::ListDirectory).Path("rules").Nth(1).Fail(4, "Too many open files");
//   // Before the second replacement, another program changes the file.
//   platform.On(PlatformOp::ReplaceFile).Nth(2).Before([&](PlatformCall&) { dir.Write(...); });
//   // Every replacement succeeds, but tells that its time could not be set.
//   platform.On(PlatformOp::ReplaceFile).After([](PlatformCall& c) {
//     if (c.result->ok()) c.replacement->timeError = 5;
//   });
//   RunContext ctx(platform);
//   ...
//   EXPECT_EQ(platform.calls(PlatformOp::ReplaceFile), 1);
//
// Which calls a rule acts on: every call of its operation, narrowed by
// Path (the call's path, either separator, trailing separators dropped, is
// the given path or ends in "/" and it) and Where (any test of the call);
// of the calls left, only the nth with Nth(n). Each rule counts its own
// matches. "Holding up" a call is an action before or after it, never a
// wait: a test acts there on the files, or counts, or notes what the screen
// shows at that moment.
//
// What a rule does with a call it acts on, in this order:
//   Before(action)   runs first; it may change the call's arguments (the
//                    bytes written, a replacement's new text or time, the
//                    wait for the run lock).
//   Fail(result)     the call is not made and fails with `result` (see
//                    below for what each operation gives then); only for
//                    operations that can fail.
//   Instead(action)  the call is not made; the action sets its result.
//   After(action)    runs last, on the result of the call (or of Fail or
//                    Instead); it may change it (a listing's entries, a
//                    replacement's timeError, a clock's reading).
// Rules act in the order they were made; where several acting on one call
// fail it or replace it, the first of them decides.
//
// A failed call touches nothing: IoResult calls give the result (a listing
// its entries cleared, ReadFile its contents cleared, a Read nothing read,
// RemoveStaleTemporaries no notes, LockRunFolder no lock); WriteStdout and
// FlushStdout give false
// (the bytes are not written); ReplaceFiles gives the result for every
// file of the group and tells each.
//
// The files it hands out (OpenRead, OpenAppend) go through it, too: their
// Read and Append are operations of their own, with the path they were
// opened under and the number of that opening of the path. They must not
// outlive the wrapper.
//
// A group of replacements (ReplaceFiles) goes one by one through the
// wrapper's own ReplaceFile, so that the rules on ReplaceFile see every
// file, unless it is made with Groups::Whole: the group then goes to the
// wrapped platform whole, as a run hands it over. (A TestPlatform splits a
// group itself unless its groupsWhole is set.)
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace tagmend::testing {

// The operations a rule can name: the Platform's calls, and the Read and
// Append of the files it hands out. (The process surroundings, Arguments,
// GetEnv, LocaleIsUtf8 and the terminals, are set on a TestPlatform or a
// MemoryPlatform instead.)
enum class PlatformOp {
  WriteStdout,
  WriteStderr,
  FlushStdout,
  Now,
  ToLocalTime,
  ListingInSearchOrder,
  ListDirectory,
  OpenRead,
  Read,  // InputFile::Read of a file from OpenRead
  ReadFile,
  ReplaceFile,
  ReplaceFiles,
  ReplaceGroupCapacity,
  OpenAppend,
  Append,  // AppendFile::Append of a file from OpenAppend
  RemoveStaleTemporaries,
  LockRunFolder,
  TakeUnremovedTemporaries,
  KeepFoldersOpen,
};

// The operation's name, for messages.
const char* PlatformOpName(PlatformOp op);

// One call as a rule's actions see it. Only the fields of the call's
// operation are set; the pointers lead to the call's own arguments and
// result, so that an action changes them there.
struct PlatformCall {
  PlatformOp op{};
  int number = 0;    // this call among the calls of `op` through the wrapper, from 1
  std::string path;  // the path or folder it is about; "" for a call on none
  int opening = 0;   // Read, Append: the file came from this opening of `path`, from 1

  // Arguments, which a Before action may change.
  std::string* bytes = nullptr;  // WriteStdout, WriteStderr, Append; ReplaceFile: the new text
  FileTime* fileTime = nullptr;  // ToLocalTime; ReplaceFile: null without one
  ReadFor purpose = ReadFor::Reading;                   // OpenRead
  std::shared_ptr<const FileOrigin>* origin = nullptr;  // ReplaceFile: null for a file not read
  std::vector<FileReplacement>* group = nullptr;        // ReplaceFiles
  const ReplacedCall* replaced = nullptr;               // ReplaceFiles
  int* waitSeconds = nullptr;                           // LockRunFolder
  const std::function<void()>* waiting = nullptr;       // LockRunFolder
  bool* keep = nullptr;                                 // KeepFoldersOpen
  char* buffer = nullptr;                               // Read
  size_t capacity = 0;                                  // Read

  // Results, which Instead sets and an After action may change.
  IoResult* result = nullptr;                   // every call that gives an IoResult
  ReplaceResult* replacement = nullptr;         // ReplaceFile: the whole result (*result's)
  bool* answer = nullptr;                       // WriteStdout, FlushStdout, ListingInSearchOrder
  LocalTime* localTime = nullptr;               // Now, ToLocalTime
  size_t* groupCapacity = nullptr;              // ReplaceGroupCapacity
  std::vector<DirEntry>* entries = nullptr;     // ListDirectory
  std::unique_ptr<InputFile>* input = nullptr;  // OpenRead
  std::unique_ptr<AppendFile>* appendFile = nullptr;  // OpenAppend
  size_t* got = nullptr;                              // Read
  std::string* contents = nullptr;                    // ReadFile
  std::vector<ReplaceResult>* results = nullptr;      // ReplaceFiles
  std::unique_ptr<RunLock>* lock = nullptr;           // LockRunFolder
  std::vector<TemporaryNote>* notes = nullptr;  // RemoveStaleTemporaries, TakeUnremovedTemporaries
};

using CallAction = std::function<void(PlatformCall&)>;

// What to do with which calls of one operation (FaultInjector::On).
class FaultRule {
 public:
  explicit FaultRule(PlatformOp op) : op_(op) {}

  // Narrow the calls acted on (see the top of this file).
  FaultRule& Path(std::string path);
  FaultRule& Where(std::function<bool(const PlatformCall&)> test);
  FaultRule& Nth(int n);

  // What to do with them.
  FaultRule& Before(CallAction action);
  FaultRule& Fail(IoResult result);
  FaultRule& Fail(int code, std::string reason = "injected fault") {
    return Fail(IoResult::Fail(code, std::move(reason)));
  }
  FaultRule& Instead(CallAction action);
  FaultRule& After(CallAction action);

  // How many calls the rule has acted on.
  int hits() const { return hits_; }

 private:
  friend class FaultInjector;

  // Counts the call when it matches; true when the rule acts on it.
  bool Takes(const PlatformCall& call);

  PlatformOp op_;
  std::string path_;
  bool byPath_ = false;
  std::function<bool(const PlatformCall&)> where_;
  int nth_ = 0;  // 0: every matching call
  int matched_ = 0;
  int hits_ = 0;
  CallAction before_;
  bool fails_ = false;
  IoResult failure_;
  CallAction instead_;
  CallAction after_;
};

class FaultInjector : public PlatformWrapper {
 public:
  enum class Groups { OneByOne, Whole };

  explicit FaultInjector(Platform& target, Groups groups = Groups::OneByOne)
      : PlatformWrapper(target), groups_(groups) {}
  FaultInjector(const FaultInjector&) = delete;
  FaultInjector& operator=(const FaultInjector&) = delete;

  // A new rule on `op`, acting on every call of it until narrowed. The
  // reference stays valid for the wrapper's life.
  FaultRule& On(PlatformOp op);

  // How many calls of `op` went through the wrapper (acted on or not).
  int calls(PlatformOp op) const;

  bool WriteStdout(const std::string& bytes) override;
  void WriteStderr(const std::string& bytes) override;
  bool FlushStdout() override;
  LocalTime Now() override;
  LocalTime ToLocalTime(const FileTime& t) override;
  bool ListingInSearchOrder() override;
  IoResult ListDirectory(const std::string& dir, std::vector<DirEntry>* entries) override;
  using Platform::OpenRead;
  IoResult OpenRead(const std::string& path, std::unique_ptr<InputFile>* file,
                    ReadFor purpose) override;
  IoResult ReadFile(const std::string& path, std::string* contents) override;
  using Platform::ReplaceFile;
  ReplaceResult ReplaceFile(const std::string& path, const std::string& contents,
                            const FileTime* modifiedTime,
                            std::shared_ptr<const FileOrigin>* origin) override;
  void ReplaceFiles(std::vector<FileReplacement>* group, std::vector<ReplaceResult>* results,
                    const ReplacedCall& replaced) override;
  size_t ReplaceGroupCapacity() override;
  IoResult OpenAppend(const std::string& path, std::unique_ptr<AppendFile>* file) override;
  IoResult RemoveStaleTemporaries(const std::string& dir,
                                  std::vector<TemporaryNote>* notes) override;
  IoResult LockRunFolder(const std::string& dir, int waitSeconds,
                         const std::function<void()>& waiting,
                         std::unique_ptr<RunLock>* lock) override;
  std::vector<TemporaryNote> TakeUnremovedTemporaries() override;
  void KeepFoldersOpen(bool keep) override;

 private:
  class Input;
  class Appender;

  // Makes `call` through the rules: numbers it, runs the Before actions of
  // the rules that act on it, then `fail` with the failure of the first
  // that fails it, or the first Instead, or else `make` (the call itself),
  // and last the After actions.
  void Through(PlatformCall& call, const std::function<void(const IoResult&)>& fail,
               const std::function<void()>& make);
  // The Read and Append of the files handed out.
  IoResult ReadThrough(InputFile& file, const std::string& path, int opening, char* buffer,
                       size_t capacity, size_t* got);
  IoResult AppendThrough(AppendFile& file, const std::string& path, int opening,
                         const std::string& bytes);
  // The number of this opening of `path` by `op`.
  int Opening(PlatformOp op, const std::string& path);

  Groups groups_;
  std::deque<FaultRule> rules_;
  std::map<PlatformOp, int> calls_;
  std::map<std::pair<PlatformOp, std::string>, int> openings_;
};

}  // namespace tagmend::testing
