#include "modes/file_mode.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "index/rules_index.h"
#include "normalise/area_list.h"
#include "normalise/outcome.h"
#include "normalise/rules_files.h"
#include "normalise/status_line.h"
#include "run/diff_view.h"
#include "run/messages.h"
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

// One FILE run over the table. A file is read and decided as soon as its
// turn comes; its line is shown once it is replaced (or needs no
// replacement) and the files before it are shown.
class FileRun {
 public:
  FileRun(RunContext& ctx, Replacing replacing)
      : ctx_(ctx),
        grouped_(replacing == Replacing::Grouped && !ctx.settings.preview),
        // A group is no larger than the file handles left allow: a file that
        // found no handle would fail where, done on its own, it would not.
        mostFiles_(grouped_ ? std::max<size_t>(
                                  1, std::min(kMostFiles, ctx.platform.ReplaceGroupCapacity()))
                            : 1),
        lookups_{[&ctx](const std::string& name) { return CreateHeaderFromAreaList(ctx, name); },
                 [&ctx](const std::string& name) { return ExistingIndexTag(ctx, name); }} {}

  void Process(RulesFileEntry& entry) {
    // A file that one waiting in the group will replace is read only after.
    if (Shares(entry)) ReplaceGroup();
    // Its log entry tells when its check began, whenever its line is shown.
    const Checked checked{&entry, TimeText(ctx_)};
    RulesFilePlan plan = Decide(entry);
    if (ctx_.settings.preview) {
      Preview(checked, plan);
    } else if (plan.rewrites.empty()) {
      LetGo(plan);
      ConcludedFile file = Conclude(entry, plan, {});
      if (staged_ == 0) {
        Show(checked, file);
      } else {
        members_.push_back(Member{checked, RulesFilePlan(), std::move(file), false});
      }
    } else if (!grouped_ || plan.alone) {
      // The files before it go first; then its replacements, one by one.
      ReplaceGroup();
      const std::vector<ReplaceResult> results = ReplaceOneByOne(ctx_.platform, plan);
      LetGo(plan);
      Show(checked, Conclude(entry, plan, results));
    } else {
      Stage(checked, plan);
      if (staged_ >= mostFiles_ || bytes_ >= kMostBytes) ReplaceGroup();
    }
    spare_ = std::move(plan.text);
  }

  // Replaces the files of the group, showing each line as soon as its file
  // stands replaced (so a run stopped in the middle of a group has shown
  // what it has done), and those of the files after the last one at the end.
  void ReplaceGroup() {
    size_t shown = 0;  // members whose lines are out
    // The members up to the next one that waits for its replacement needed
    // none: they wait for nothing more.
    const auto showDone = [this, &shown] {
      for (; shown < members_.size() && !members_[shown].waits; ++shown) {
        Show(members_[shown].checked, members_[shown].file);
      }
    };
    std::vector<bool> toldUnflushed(replacements_.size(), false);
    const auto replaced = [this, &shown, &showDone, &toldUnflushed](size_t index,
                                                                    const ReplaceResult& result) {
      showDone();
      Member& member = members_[shown++];
      Show(member.checked, Conclude(*member.checked.entry, member.plan, {result}));
      toldUnflushed[index] = result.inPlace;
      showDone();
    };
    std::vector<ReplaceResult> results;
    if (!replacements_.empty()) ctx_.platform.ReplaceFiles(&replacements_, &results, replaced);
    // A folder flushed once all the group's files are replaced (and shown)
    // tells its failure after them.
    for (size_t i = 0; i < results.size(); ++i) {
      if (toldUnflushed[i]) continue;
      if (const auto unflushed = UnflushedFileOf(replacements_[i].path, results[i])) {
        ReportFileIoError(ctx_, unflushed->failure, unflushed->name);
      }
    }
    ReportUnremovedTemporaries(ctx_);
    showDone();
    members_.clear();
    replacements_.clear();
    staged_ = 0;
    bytes_ = 0;
  }

 private:
  // A file in hand, and the time of day its check began.
  struct Checked {
    RulesFileEntry* entry;
    std::string at;
  };

  // A file of the group: one whose replacement waits, or one that needs
  // none and waits for the files before it to be shown.
  struct Member {
    Checked checked;
    RulesFilePlan plan;
    ConcludedFile file;  // needing no replacement: the file as concluded
    bool waits;
  };

  // A file that finds no file handle while the group holds some (the limit
  // was lowered during the run) is read again once the group is replaced,
  // and the groups after it are no larger than what is left allows: only a
  // file that cannot be read on its own fails for want of a handle.
  RulesFilePlan Decide(RulesFileEntry& entry) {
    const std::string path = RulesFilePath(ctx_.settings, entry);
    const LoadFor purpose = ctx_.settings.preview ? LoadFor::Preview : LoadFor::Rewrite;
    LoadedRulesFile loaded = LoadRulesFile(ctx_.platform, path, purpose, std::move(spare_));
    if (loaded.status == LoadStatus::ReadFailed && loaded.failure.code == kDosTooManyOpenFiles &&
        staged_ > 0) {
      ReplaceGroup();
      mostFiles_ = std::max<size_t>(1, std::min(mostFiles_, ctx_.platform.ReplaceGroupCapacity()));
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

  void Stage(const Checked& checked, RulesFilePlan& plan) {
    replacements_.push_back(FileReplacement{plan.path, std::move(plan.rewrites.front().contents),
                                            plan.text.exactTime, plan.text.origin});
    bytes_ += replacements_.back().contents.size();
    ++staged_;
    RulesFilePlan waiting = std::move(plan);
    plan.text = std::move(waiting.text);
    members_.push_back(Member{checked, std::move(waiting), ConcludedFile(), true});
  }

  bool Shares(const RulesFileEntry& entry) const {
    if (!entry.identity.known()) return false;
    return std::any_of(members_.begin(), members_.end(), [&entry](const Member& member) {
      return member.waits && member.checked.entry->identity == entry.identity;
    });
  }

  RunContext& ctx_;
  const bool grouped_;
  size_t mostFiles_;
  const RulesFileLookups lookups_;
  RulesText spare_;  // the last file's text, whose line buffers the next one reuses
  std::vector<Member> members_;
  std::vector<FileReplacement> replacements_;  // of the members that wait for one, in order
  size_t staged_ = 0;
  size_t bytes_ = 0;
};

}  // namespace

void ProcessRulesFiles(RunContext& ctx, Replacing replacing) {
  FileRun run(ctx, replacing);
  for (RulesFileEntry& entry : ctx.table.entries) run.Process(entry);
  run.ReplaceGroup();

  // Once, whatever the counters are; its lines come before the report.
  WriteRulesIndex(ctx, /*rebuild=*/ctx.counters.changed != 0);
  if (FoundNoRulesFiles(ctx)) ReportNoRulesFiles(ctx);
  PrintRunReport(ctx);
}

}  // namespace tagmend
