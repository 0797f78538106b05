/*
 * Puts a layer between a program and the platform it calls, so that a test can make chosen calls
 * fail, change them or replace them. Each platform method packs its arguments and the places for
 * its results into a PlatformCall and hands it to Through, with one callback that reports a
 * failure and one that makes the real call. Through asks the rules in the order they were added
 * which of them take the call, then runs their actions around it. Opened files are wrapped as
 * well, so their reads and appends come back to the same rules and counters. Rules have to be set
 * up before the calls they are to act on, because their counts advance as calls pass.
 */
#include "support/fault_injector.h"

#include <stdexcept>
#include <utility>

namespace tagmend::testing {
namespace {

// A path as rules compare it: "/" for either separator, no trailing one.
std::string Compared(std::string path) {
  // Turns "a\b\" into "a/b"; a path that is only "/" keeps its one character, so the root never
  // becomes an empty string.
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Lists the operations that have a way to report failure to their caller. The rest pass an empty
// failure callback to Through, so FaultRule::Fail refuses them; an operation added here needs a
// callback that really sets its result.
bool CanFail(PlatformOp op) {
  switch (op) {
    case PlatformOp::WriteStdout:
    case PlatformOp::FlushStdout:
    case PlatformOp::ListDirectory:
    case PlatformOp::OpenRead:
    case PlatformOp::Read:
    case PlatformOp::ReadFile:
    case PlatformOp::ReplaceFile:
    case PlatformOp::ReplaceFiles:
    case PlatformOp::OpenAppend:
    case PlatformOp::Append:
    case PlatformOp::RemoveStaleTemporaries:
    case PlatformOp::LockRunFolder:
      return true;
    default:
      return false;
  }
}

}  // namespace

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// new operation. "?" is left for a value that is no enumerator.
const char* PlatformOpName(PlatformOp op) {
  switch (op) {
    case PlatformOp::WriteStdout:
      return "WriteStdout";
    case PlatformOp::WriteStderr:
      return "WriteStderr";
    case PlatformOp::FlushStdout:
      return "FlushStdout";
    case PlatformOp::Now:
      return "Now";
    case PlatformOp::ToLocalTime:
      return "ToLocalTime";
    case PlatformOp::ListingInSearchOrder:
      return "ListingInSearchOrder";
    case PlatformOp::ListDirectory:
      return "ListDirectory";
    case PlatformOp::OpenRead:
      return "OpenRead";
    case PlatformOp::Read:
      return "Read";
    case PlatformOp::ReadFile:
      return "ReadFile";
    case PlatformOp::ReplaceFile:
      return "ReplaceFile";
    case PlatformOp::ReplaceFiles:
      return "ReplaceFiles";
    case PlatformOp::ReplaceGroupCapacity:
      return "ReplaceGroupCapacity";
    case PlatformOp::OpenAppend:
      return "OpenAppend";
    case PlatformOp::Append:
      return "Append";
    case PlatformOp::RemoveStaleTemporaries:
      return "RemoveStaleTemporaries";
    case PlatformOp::LockRunFolder:
      return "LockRunFolder";
    case PlatformOp::TakeUnremovedTemporaries:
      return "TakeUnremovedTemporaries";
    case PlatformOp::KeepFoldersOpen:
      return "KeepFoldersOpen";
  }
  return "?";
}

// ---- Rules -------------------------------------------------------------------

FaultRule& FaultRule::Path(std::string path) {
  // Stored in the form Takes brings the call's path to, so the two can be compared as plain
  // strings.
  path_ = Compared(std::move(path));
  byPath_ = true;
  return *this;
}

// The test runs only for calls whose operation and path already fit, and a call it turns down does
// not count towards Nth.
FaultRule& FaultRule::Where(std::function<bool(const PlatformCall&)> test) {
  where_ = std::move(test);
  return *this;
}

// Counts the calls that fit this rule's operation, path and test, not all calls of the operation.
// Without Nth, nth_ is 0 and the rule acts on every fitting call.
FaultRule& FaultRule::Nth(int n) {
  if (n < 1) throw std::invalid_argument("FaultRule::Nth counts from 1");
  nth_ = n;
  return *this;
}

FaultRule& FaultRule::Before(CallAction action) {
  before_ = std::move(action);
  return *this;
}

// Both checks throw while the test is being set up, so a rule that could have no effect is noticed
// there and not as a run that passes. Within one rule a failure takes precedence over Instead.
FaultRule& FaultRule::Fail(IoResult result) {
  if (!CanFail(op_)) {
    throw std::invalid_argument(std::string(PlatformOpName(op_)) + " cannot fail");
  }
  if (result.ok()) throw std::invalid_argument("FaultRule::Fail needs a failure");
  fails_ = true;
  failure_ = std::move(result);
  return *this;
}

// The real call is not made, so the action has to fill the results through the call's pointers.
// What it leaves alone keeps its initial value, such as false for WriteStdout's answer.
FaultRule& FaultRule::Instead(CallAction action) {
  instead_ = std::move(action);
  return *this;
}

// Runs last, whether the call was made, failed or replaced, and before the method returns, so it
// sees the results that the caller is about to get.
FaultRule& FaultRule::After(CallAction action) {
  after_ = std::move(action);
  return *this;
}

// Decides whether this rule acts on the call, and advances its counters on the way; it must
// therefore be asked exactly once per call.
bool FaultRule::Takes(const PlatformCall& call) {
  if (call.op != op_) return false;
  if (byPath_) {
    const std::string p = Compared(call.path);
    // A rule's path fits the whole path or its last components. "logs/a.log" (10 characters) fits
    // "/tmp/t/logs/a.log" (17), where index 17 - 10 - 1 = 6 is a "/". It does not fit
    // "/tmp/xlogs/a.log" (16), where index 5 is "x".
    const bool same = p == path_ || (p.size() > path_.size() &&
                                     p.compare(p.size() - path_.size(), path_.size(), path_) == 0 &&
                                     p[p.size() - path_.size() - 1] == '/');
    if (!same) return false;
  }
  if (where_ && !where_(call)) return false;
  ++matched_;
  // With Nth(2) the first fitting call makes matched_ 1 and passes, the second is taken, and the
  // third makes it 3 and passes again. hits_ counts only the calls taken.
  if (nth_ != 0 && matched_ != nth_) return false;
  ++hits_;
  return true;
}

// ---- The wrapper -------------------------------------------------------------

FaultRule& FaultInjector::On(PlatformOp op) {
  // The new rule is returned for chaining, as in On(op).Nth(2).Fail(result). Its place in rules_
  // matters: the earliest deciding rule wins.
  rules_.emplace_back(op);
  return rules_.back();
}

int FaultInjector::calls(PlatformOp op) const {
  const auto found = calls_.find(op);
  // Looked up with find, so that asking about an operation never called adds no entry.
  return found == calls_.end() ? 0 : found->second;
}

// Numbers the openings of one path from 1, separately for reading and appending. Both spellings of
// a separator share one count, and an open that yields no file is not counted.
int FaultInjector::Opening(PlatformOp op, const std::string& path) {
  return ++openings_[{op, Compared(path)}];
}

void FaultInjector::Through(PlatformCall& call, const std::function<void(const IoResult&)>& fail,
                            const std::function<void()>& make) {
  call.number = ++calls_[call.op];
  // Every rule is asked before any action runs, so an action cannot alter which rules take this
  // call, and all counters advance even when an earlier rule decides. The list is local because
  // ReadFile's real call enters Through again.
  std::vector<FaultRule*> acting;
  for (FaultRule& rule : rules_) {
    if (rule.Takes(call)) acting.push_back(&rule);
  }
  for (FaultRule* rule : acting) {
    if (rule->before_) rule->before_(call);
  }
  // The first acting rule that fails or replaces the call decides alone; the others still have
  // their Before and After actions run.
  FaultRule* decides = nullptr;
  for (FaultRule* rule : acting) {
    if (rule->fails_ || rule->instead_) {
      decides = rule;
      break;
    }
  }
  if (decides == nullptr) {
    make();
  } else if (decides->fails_) {
    fail(decides->failure_);
  } else {
    decides->instead_(call);
  }
  for (FaultRule* rule : acting) {
    if (rule->after_) rule->after_(call);
  }
}

// Sends each read back through the injector, along with the path and opening number, which a rule
// can use to tell two openings of one file apart.
class FaultInjector::Input : public InputFile {
 public:
  Input(FaultInjector& through, std::unique_ptr<InputFile> inner, std::string path, int opening)
      : through_(through), inner_(std::move(inner)), path_(std::move(path)), opening_(opening) {}
  IoResult Read(char* buffer, size_t capacity, size_t* got) override {
    return through_.ReadThrough(*inner_, path_, opening_, buffer, capacity, got);
  }
  // Passed straight on: no rule sees it and no call is counted.
  std::shared_ptr<const FileOrigin> origin() const override { return inner_->origin(); }

 private:
  // Only a reference, so the injector must outlive the files it has opened.
  FaultInjector& through_;
  std::unique_ptr<InputFile> inner_;
  std::string path_;
  int opening_;
};

// The counterpart of Input for appending, with the same need for the injector to outlive it.
class FaultInjector::Appender : public AppendFile {
 public:
  Appender(FaultInjector& through, std::unique_ptr<AppendFile> inner, std::string path, int opening)
      : through_(through), inner_(std::move(inner)), path_(std::move(path)), opening_(opening) {}
  IoResult Append(const std::string& bytes) override {
    return through_.AppendThrough(*inner_, path_, opening_, bytes);
  }

 private:
  FaultInjector& through_;
  std::unique_ptr<AppendFile> inner_;
  std::string path_;
  int opening_;
};

bool FaultInjector::WriteStdout(const std::string& bytes) {
  // The call points to this copy, and the copy is what gets written. An action can thus alter the
  // output without touching the caller's string.
  std::string written = bytes;
  bool answer = false;
  PlatformCall call;
  call.op = PlatformOp::WriteStdout;
  call.bytes = &written;
  call.answer = &answer;
  Through(
      call, [&](const IoResult&) { answer = false; },
      [&] { answer = target().WriteStdout(written); });
  return answer;
}

void FaultInjector::WriteStderr(const std::string& bytes) {
  std::string written = bytes;
  PlatformCall call;
  call.op = PlatformOp::WriteStderr;
  call.bytes = &written;
  Through(
      call, [](const IoResult&) {}, [&] { target().WriteStderr(written); });
}

bool FaultInjector::FlushStdout() {
  bool answer = false;
  PlatformCall call;
  call.op = PlatformOp::FlushStdout;
  call.answer = &answer;
  Through(
      call, [&](const IoResult&) { answer = false; }, [&] { answer = target().FlushStdout(); });
  return answer;
}

// The time is returned from the variable that call.localTime points to, so an After or Instead
// action can set the clock a test needs.
LocalTime FaultInjector::Now() {
  LocalTime time;
  PlatformCall call;
  call.op = PlatformOp::Now;
  call.localTime = &time;
  Through(
      call, [](const IoResult&) {}, [&] { time = target().Now(); });
  return time;
}

LocalTime FaultInjector::ToLocalTime(const FileTime& t) {
  // A copy, so that a Before action can change which time is converted.
  FileTime asked = t;
  LocalTime time;
  PlatformCall call;
  call.op = PlatformOp::ToLocalTime;
  call.fileTime = &asked;
  call.localTime = &time;
  Through(
      call, [](const IoResult&) {}, [&] { time = target().ToLocalTime(asked); });
  return time;
}

bool FaultInjector::ListingInSearchOrder() {
  bool answer = false;
  PlatformCall call;
  call.op = PlatformOp::ListingInSearchOrder;
  call.answer = &answer;
  Through(
      call, [](const IoResult&) {}, [&] { answer = target().ListingInSearchOrder(); });
  return answer;
}

IoResult FaultInjector::ListDirectory(const std::string& dir, std::vector<DirEntry>* entries) {
  IoResult result;
  PlatformCall call;
  call.op = PlatformOp::ListDirectory;
  call.path = dir;
  call.entries = entries;
  call.result = &result;
  Through(
      call,
      [&](const IoResult& failure) {
        // A failed listing leaves no entries from earlier use of the caller's vector.
        entries->clear();
        result = failure;
      },
      [&] { result = target().ListDirectory(dir, entries); });
  return result;
}

IoResult FaultInjector::OpenRead(const std::string& path, std::unique_ptr<InputFile>* file,
                                 ReadFor purpose) {
  IoResult result;
  PlatformCall call;
  call.op = PlatformOp::OpenRead;
  call.path = path;
  call.purpose = purpose;
  call.input = file;
  call.result = &result;
  Through(
      call, [&](const IoResult& failure) { result = failure; },
      [&] {
        std::unique_ptr<InputFile> opened;
        // The purpose is taken from the call, not from the parameter, so that a change made by a
        // Before action counts.
        result = target().OpenRead(path, &opened, call.purpose);
        // Only a file that was really opened is wrapped and numbered. On failure the caller's
        // pointer stays as it was.
        if (opened) {
          *file = std::make_unique<Input>(*this, std::move(opened), path,
                                          Opening(PlatformOp::OpenRead, path));
        }
      });
  return result;
}

IoResult FaultInjector::ReadThrough(InputFile& file, const std::string& path, int opening,
                                    char* buffer, size_t capacity, size_t* got) {
  IoResult result;
  PlatformCall call;
  call.op = PlatformOp::Read;
  call.path = path;
  call.opening = opening;
  call.buffer = buffer;
  call.capacity = capacity;
  call.got = got;
  call.result = &result;
  Through(
      call,
      [&](const IoResult& failure) {
        *got = 0;
        // The count was set to 0 first, so a failed read never appears to have delivered bytes.
        result = failure;
      },
      [&] { result = file.Read(buffer, call.capacity, got); });
  return result;
}

// Through Platform::ReadFile, so that the rules on OpenRead and Read act on
// its open and its reads, as they would on any other platform's.
IoResult FaultInjector::ReadFile(const std::string& path, std::string* contents) {
  IoResult result;
  PlatformCall call;
  call.op = PlatformOp::ReadFile;
  call.path = path;
  call.contents = contents;
  call.result = &result;
  // A failure decided here means no open or read takes place. Otherwise one ReadFile is also
  // counted under the operations it uses.
  Through(
      call,
      [&](const IoResult& failure) {
        contents->clear();
        result = failure;
      },
      [&] { result = Platform::ReadFile(path, contents); });
  return result;
}

ReplaceResult FaultInjector::ReplaceFile(const std::string& path, const std::string& contents,
                                         const FileTime* modifiedTime,
                                         std::shared_ptr<const FileOrigin>* origin) {
  std::string text = contents;
  // The default value is only a placeholder: without a modified time call.fileTime is null, and
  // the target then receives null as well.
  FileTime time = modifiedTime != nullptr ? *modifiedTime : FileTime();
  ReplaceResult result;
  PlatformCall call;
  // Two views of one object: call.result shows the general outcome, call.replacement the full
  // ReplaceResult.
  call.replacement = &result;
  call.op = PlatformOp::ReplaceFile;
  call.path = path;
  call.bytes = &text;
  call.fileTime = modifiedTime != nullptr ? &time : nullptr;
  call.origin = origin;
  call.result = &result;
  Through(
      call, [&](const IoResult& failure) { result = failure; },
      [&] { result = target().ReplaceFile(path, text, call.fileTime, origin); });
  return result;
}

void FaultInjector::ReplaceFiles(std::vector<FileReplacement>* group,
                                 std::vector<ReplaceResult>* results,
                                 const ReplacedCall& replaced) {
  PlatformCall call;
  call.op = PlatformOp::ReplaceFiles;
  call.group = group;
  call.replaced = &replaced;
  call.results = results;
  Through(
      call,
      [&](const IoResult& failure) {
        // A failed group fails as a whole. For three files, results holds three copies of the
        // failure and replaced, if set, is called with 0, 1 and 2, so the caller hears about each
        // file.
        results->assign(group->size(), failure);
        for (size_t i = 0; i < group->size(); ++i) {
          if (replaced) replaced(i, (*results)[i]);
        }
      },
      [&] {
        if (groups_ == Groups::Whole) {
          target().ReplaceFiles(group, results, replaced);
        } else {
          // Given this injector rather than the target, so that what it calls for each file passes
          // the rules again.
          ReplaceFilesOneByOne(*this, group, results, replaced);
        }
      });
}

size_t FaultInjector::ReplaceGroupCapacity() {
  size_t capacity = 0;
  PlatformCall call;
  call.op = PlatformOp::ReplaceGroupCapacity;
  call.groupCapacity = &capacity;
  Through(
      call, [](const IoResult&) {}, [&] { capacity = target().ReplaceGroupCapacity(); });
  return capacity;
}

IoResult FaultInjector::OpenAppend(const std::string& path, std::unique_ptr<AppendFile>* file) {
  IoResult result;
  PlatformCall call;
  call.op = PlatformOp::OpenAppend;
  call.path = path;
  call.appendFile = file;
  call.result = &result;
  Through(
      call, [&](const IoResult& failure) { result = failure; },
      [&] {
        // Opened into a local first, so that the caller only ever receives the wrapped file.
        std::unique_ptr<AppendFile> opened;
        result = target().OpenAppend(path, &opened);
        if (opened) {
          *file = std::make_unique<Appender>(*this, std::move(opened), path,
                                             Opening(PlatformOp::OpenAppend, path));
        }
      });
  return result;
}

IoResult FaultInjector::AppendThrough(AppendFile& file, const std::string& path, int opening,
                                      const std::string& bytes) {
  // As with standard output, the copy is what reaches the file; on a failure by rule none of it
  // does.
  std::string written = bytes;
  IoResult result;
  PlatformCall call;
  call.op = PlatformOp::Append;
  call.path = path;
  call.opening = opening;
  call.bytes = &written;
  call.result = &result;
  Through(
      call, [&](const IoResult& failure) { result = failure; },
      [&] { result = file.Append(written); });
  return result;
}

IoResult FaultInjector::RemoveStaleTemporaries(const std::string& dir,
                                               std::vector<TemporaryNote>* notes) {
  IoResult result;
  PlatformCall call;
  call.op = PlatformOp::RemoveStaleTemporaries;
  call.path = dir;
  call.notes = notes;
  call.result = &result;
  Through(
      call,
      [&](const IoResult& failure) {
        // With a failure by rule the target is not asked, so nothing is removed and no notes are
        // reported.
        notes->clear();
        result = failure;
      },
      [&] { result = target().RemoveStaleTemporaries(dir, notes); });
  return result;
}

IoResult FaultInjector::LockRunFolder(const std::string& dir, int waitSeconds,
                                      const std::function<void()>& waiting,
                                      std::unique_ptr<RunLock>* lock) {
  // Copied so that a Before action can shorten the wait that a test would otherwise sit through.
  int wait = waitSeconds;
  IoResult result;
  PlatformCall call;
  call.op = PlatformOp::LockRunFolder;
  call.path = dir;
  call.waitSeconds = &wait;
  call.waiting = &waiting;
  call.lock = lock;
  call.result = &result;
  Through(
      call,
      [&](const IoResult& failure) {
        // Any lock the caller's pointer held is released, so a failure never leaves one behind.
        // The waiting callback is not called in this case.
        lock->reset();
        result = failure;
      },
      [&] { result = target().LockRunFolder(dir, wait, waiting, lock); });
  return result;
}

std::vector<TemporaryNote> FaultInjector::TakeUnremovedTemporaries() {
  std::vector<TemporaryNote> notes;
  PlatformCall call;
  call.op = PlatformOp::TakeUnremovedTemporaries;
  call.notes = &notes;
  Through(
      call, [](const IoResult&) {}, [&] { notes = target().TakeUnremovedTemporaries(); });
  return notes;
}

void FaultInjector::KeepFoldersOpen(bool keep) {
  // The target gets this copy, so an action can reverse the setting through call.keep.
  bool kept = keep;
  PlatformCall call;
  call.op = PlatformOp::KeepFoldersOpen;
  call.keep = &kept;
  Through(
      call, [](const IoResult&) {}, [&] { target().KeepFoldersOpen(kept); });
}

}  // namespace tagmend::testing
