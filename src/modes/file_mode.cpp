#include "modes/file_mode.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "index/rules_index.h"
#include "rulesfile/area_list.h"
#include "rulesfile/outcome.h"
#include "rulesfile/rules_files.h"
#include "rulesfile/status_line.h"
#include "run/diff_view.h"
#include "run/messages.h"
#include "run/screens.h"
#include "scan/rules_scan.h"

namespace tagmend {
namespace {

// Files and bytes of new text that a group holds at most: the group's
// texts are all in memory at once.
constexpr size_t kMostFiles = 64;
constexpr size_t kMostBytes = 1024 * 1024;

// The rewrites of a file one after the other, up to the first that fails;
// each replaces the file the one before put there.
std::vector<ReplaceResult> ReplaceOneByOne(Platform& platform, RulesFilePlan& plan) {
  std::vector<ReplaceResult> results;
  for (const PlannedRewrite& rewrite : plan.rewrites) {
    results.push_back(
        platform.ReplaceFile(plan.path, rewrite.contents, &plan.text.exactTime, &plan.text.origin));
    if (!results.back().standsReplaced()) break;
  }
  return results;
}

// A file read for its rewrite that is not (or no longer) to be replaced is
// let go at once: another program that opens it for writing waits no more.
void LetGo(const RulesFilePlan& plan) {
  if (plan.text.origin) plan.text.origin->Release();
}

// A file in hand, and the time of day its check began.
struct Checked {
  RulesFileEntry* entry;
  std::string at;
};

// The lines of the files in table order: a file's line is shown once the
// file is concluded and the lines of the files before it are out.
class TableOrder {
 public:
  using ShowCall = std::function<void(const Checked&, const ConcludedFile&)>;
  explicit TableOrder(ShowCall show) : show_(std::move(show)) {}

  // A file concluded now: its line goes out at once unless one before it waits.
  void Concluded(const Checked& checked, ConcludedFile file) {
    if (lines_.empty()) {
      show_(checked, file);
    } else {
      lines_.push_back(Line{checked, std::move(file)});
    }
  }

  // A file whose line waits until it is concluded (ConcludeFirstWaiting).
  void Waits(const Checked& checked) { lines_.push_back(Line{checked, std::nullopt}); }

  // Shows the lines at the front whose files are concluded.
  void ShowReady() {
    while (!lines_.empty() && lines_.front().file) {
      show_(lines_.front().checked, *lines_.front().file);
      lines_.pop_front();
    }
  }

  // The first file that waits is concluded as `file`: its line goes out,
  // after those before it.
  void ConcludeFirstWaiting(const ConcludedFile& file) {
    ShowReady();
    if (lines_.empty()) return;
    show_(lines_.front().checked, file);
    lines_.pop_front();
  }

  // Forgets the lines that still wait.
  void Clear() { lines_.clear(); }

 private:
  struct Line {
    Checked checked;
    std::optional<ConcludedFile> file;  // none while the file waits
  };

  ShowCall show_;
  std::deque<Line> lines_;
};

// The replacements that wait to be done together, in table order, each
// with the plan of its file. A plan's text has gone on to the next file by
// then: what its file's line needs is the rest.
class ReplacementGroup {
 public:
  struct Waiting {
    RulesFileEntry* entry;
    RulesFilePlan plan;
  };
  using ReplacedCall = std::function<void(Waiting& waiting, const ReplaceResult& result)>;

  explicit ReplacementGroup(size_t mostFiles) : mostFiles_(mostFiles) {}

  bool empty() const { return waiting_.empty(); }
  bool full() const { return waiting_.size() >= mostFiles_ || bytes_ >= kMostBytes; }

  // No group after this holds more than `capacity` files (at least one).
  void LowerTo(size_t capacity) {
    mostFiles_ = std::max<size_t>(1, std::min(mostFiles_, capacity));
  }

  void Add(RulesFileEntry* entry, RulesFilePlan plan, FileReplacement replacement) {
    bytes_ += replacement.contents.size();
    replacements_.push_back(std::move(replacement));
    waiting_.push_back(Waiting{entry, std::move(plan)});
  }

  // Whether a file of the group is the one `entry` leads to.
  bool Holds(const RulesFileEntry& entry) const {
    if (!entry.identity.known()) return false;
    return std::any_of(waiting_.begin(), waiting_.end(), [&entry](const Waiting& waiting) {
      return waiting.entry->identity == entry.identity;
    });
  }

  // Replaces the files of the group, telling `replaced` of each as soon as
  // it stands replaced, and empties the group. The files whose folder could
  // not be flushed only once every file was told: their error lines are
  // the caller's to show after the group's lines.
  std::vector<UnflushedFile> Replace(Platform& platform, const ReplacedCall& replaced) {
    std::vector<bool> toldUnflushed(replacements_.size(), false);
    const auto call = [this, &replaced, &toldUnflushed](size_t index, const ReplaceResult& result) {
      replaced(waiting_[index], result);
      toldUnflushed[index] = result.inPlace;
    };
    std::vector<ReplaceResult> results;
    if (!replacements_.empty()) platform.ReplaceFiles(&replacements_, &results, call);
    std::vector<UnflushedFile> unflushed;
    for (size_t i = 0; i < results.size(); ++i) {
      if (toldUnflushed[i]) continue;
      if (auto file = UnflushedFileOf(replacements_[i].path, results[i])) {
        unflushed.push_back(std::move(*file));
      }
    }
    waiting_.clear();
    replacements_.clear();
    bytes_ = 0;
    return unflushed;
  }

 private:
  size_t mostFiles_;
  std::vector<Waiting> waiting_;
  std::vector<FileReplacement> replacements_;  // waiting_[i]'s is replacements_[i]
  size_t bytes_ = 0;
};

// The line buffers handed from one file to the next: the text of the file
// read last, which the next file's load reads into.
class LineBuffers {
 public:
  RulesText Take() { return std::move(text_); }
  void Keep(RulesText text) { text_ = std::move(text); }

 private:
  RulesText text_;
};

// One FILE run over the table. A file is read and decided as soon as its
// turn comes; its line is shown once it is replaced (or needs no
// replacement) and the files before it are shown.
class FileRun {
 public:
  FileRun(RunContext& ctx, ExistingIndex& existing, Replacing replacing)
      : ctx_(ctx),
        grouped_(replacing == Replacing::Grouped && !ctx.settings.preview),
        // A group is no larger than the file handles left allow: a file that
        // found no handle would fail where, done on its own, it would not.
        group_(grouped_
                   ? std::max<size_t>(1, std::min(kMostFiles, ctx.platform.ReplaceGroupCapacity()))
                   : 1),
        lines_([this](const Checked& checked, const ConcludedFile& file) { Show(checked, file); }),
        existing_(existing),
        lookups_{[this](const std::string& name) { return AreaListHeader(name); },
                 [this](const std::string& name) { return existing_.TagOf(name); }} {}

  void Process(RulesFileEntry& entry) {
    // A file that one waiting in the group will replace is read only after.
    if (group_.Holds(entry)) ReplaceGroup();
    // Its log entry tells when its check began, whenever its line is shown.
    const Checked checked{&entry, TimeText(ctx_)};
    RulesFilePlan plan = Decide(entry);
    if (ctx_.settings.preview) {
      Preview(checked, plan);
    } else if (plan.rewrites.empty()) {
      LetGo(plan);
      lines_.Concluded(checked, Conclude(entry, plan, {}));
    } else if (!grouped_ || plan.alone) {
      // The files before it go first; then its replacements, one by one.
      ReplaceGroup();
      const std::vector<ReplaceResult> results = ReplaceOneByOne(ctx_.platform, plan);
      LetGo(plan);
      Show(checked, Conclude(entry, plan, results));
    } else {
      FileReplacement replacement{plan.path, std::move(plan.rewrites.front().contents),
                                  plan.text.exactTime, plan.text.origin};
      buffers_.Keep(std::move(plan.text));
      group_.Add(&entry, std::move(plan), std::move(replacement));
      lines_.Waits(checked);
      if (group_.full()) ReplaceGroup();
      return;
    }
    buffers_.Keep(std::move(plan.text));
  }

  // Replaces the files of the group, showing each line as soon as its file
  // stands replaced (told once the group is settled; a run stopped before
  // then swaps the group's files back and has shown none of them), and those
  // of the files after the last one at the end.
  void ReplaceGroup() {
    const std::vector<UnflushedFile> unflushed = group_.Replace(
        ctx_.platform, [this](ReplacementGroup::Waiting& waiting, const ReplaceResult& result) {
          lines_.ConcludeFirstWaiting(Conclude(*waiting.entry, waiting.plan, {result}));
          lines_.ShowReady();
        });
    // A folder flushed once all the group's files are replaced (and shown)
    // tells its failure after them.
    for (const UnflushedFile& file : unflushed) ReportFileIoError(ctx_, file.failure, file.name);
    ReportUnremovedTemporaries(ctx_);
    lines_.ShowReady();
    lines_.Clear();
  }

 private:
  // What the area list gives a file without an area line. The list is read
  // once per run, at the first file that needs it.
  AreaListAnswer AreaListHeader(const std::string& storedName) {
    if (!areaList_) {
      areaList_ = AreaList::Read(ctx_.platform, ctx_.settings.areaListPath, ctx_.table);
    }
    return areaList_->HeaderFor(storedName);
  }

  // A file that finds no file handle while the group holds some (the limit
  // was lowered during the run) is read again once the group is replaced,
  // and the groups after it are no larger than what is left allows: only a
  // file that cannot be read on its own fails for want of a handle.
  RulesFilePlan Decide(RulesFileEntry& entry) {
    const std::string path = RulesFilePath(ctx_.settings, entry);
    const LoadFor purpose = ctx_.settings.preview ? LoadFor::Preview : LoadFor::Rewrite;
    LoadedRulesFile loaded = LoadRulesFile(ctx_.platform, path, purpose, buffers_.Take());
    if (loaded.status == LoadStatus::ReadFailed && loaded.failure.code == kDosTooManyOpenFiles &&
        !group_.empty()) {
      ReplaceGroup();
      group_.LowerTo(ctx_.platform.ReplaceGroupCapacity());
      loaded = LoadRulesFile(ctx_.platform, path, purpose, std::move(loaded.text));
    }
    return DecideRulesFile(std::move(loaded), entry, path, ctx_.settings, lookups_);
  }

  // What the file adds to the run: its counts, its tag, its failure.
  ConcludedFile Conclude(RulesFileEntry& entry, const RulesFilePlan& plan,
                         const std::vector<ReplaceResult>& results) {
    ConcludedFile file = ConcludeRulesFile(plan, results);
    AddCounts(ctx_.counters, file.counts);
    entry.areaTag = file.areaTag;
    if (file.failed) NoteFailure(ctx_);
    return file;
  }

  // The file's line, and after it what became of the temporary files of
  // the replacements so far that could not be removed.
  void Show(const Checked& checked, const ConcludedFile& file) {
    ShowFileStatusLine(ctx_, checked.entry->name, checked.at, file);
    ReportUnremovedTemporaries(ctx_);
  }

  // Nothing is written: each rewrite counts as done, and what it would
  // write is shown under the file's line.
  void Preview(const Checked& checked, const RulesFilePlan& plan) {
    LetGo(plan);
    Show(checked, Conclude(*checked.entry, plan, std::vector<ReplaceResult>(plan.rewrites.size())));
    if (plan.rewrites.empty()) return;
    ctx_.outcome.wouldChange = true;
    std::vector<std::string> rewritten = plan.rewrites.back().header;
    rewritten.insert(rewritten.end(), plan.text.lines.begin(), plan.text.lines.end());
    ShowFileDiff(ctx_, plan.path, plan.text.linesAsRead, rewritten);
  }

  RunContext& ctx_;
  const bool grouped_;
  ReplacementGroup group_;
  TableOrder lines_;
  ExistingIndex& existing_;
  std::optional<AreaList> areaList_;
  const RulesFileLookups lookups_;
  LineBuffers buffers_;
};

}  // namespace

void ProcessRulesFiles(RunContext& ctx, Replacing replacing) {
  // The index as it stood before the run: the tags of the files that cannot
  // be read, and what the new index is compared with.
  ExistingIndex existing(ctx.platform, IndexPath(ctx.settings));
  FileRun run(ctx, existing, replacing);
  for (RulesFileEntry& entry : ctx.table.entries) run.Process(entry);
  run.ReplaceGroup();

  // Once, whatever the counters are; its lines come before the report. A
  // preview shows what the new index would change, as it shows each file's.
  WriteRulesIndex(ctx, existing, /*rebuild=*/ctx.counters.changed != 0,
                  ctx.settings.preview ? IndexWrite::ShowChanges : IndexWrite::Replace);
  if (FoundNoRulesFiles(ctx)) ReportNoRulesFiles(ctx);
  PrintRunReport(ctx);
}

}  // namespace tagmend
