// What becomes of one rules file in a FILE run: decided from its text alone
// (DecideRulesFile), then concluded from what the replacements of its
// rewrites did (ConcludeRulesFile). Neither writes a file or a line: the
// FILE mode applies the rewrites and shows the concluded file.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "rulesfile/area_list.h"
#include "rulesfile/rules_files.h"
#include "rulesfile/status_words.h"
#include "run/context.h"

namespace tagmend {

// What a decision may ask of the run, by the file's stored name: what the
// area list gives a file without an area line, and the tag the index had
// for a file that cannot be read.
struct RulesFileLookups {
  std::function<AreaListAnswer(const std::string& storedName)> areaList;
  std::function<std::string(const std::string& storedName)> indexTag;
};

// Words, counts and failure that end a file's line once its rewrites (if
// any) are done.
struct FileEnding {
  std::vector<StatusRemark> words;
  RunCounters counts;
  bool failed = false;  // the run could not do something for the file
};

// One replacement of the file: its normalised text as it stands, or that
// text with a header from the area list in front.
struct PlannedRewrite {
  enum class Kind { Mended, Header };
  Kind kind = Kind::Mended;
  std::vector<std::string> header;  // Header: the lines put in front
  std::string contents;             // the whole new file
  std::string areaTag;              // Header: the tag the file names then
};

// The whole outcome of a file, as if every rewrite succeeds.
struct RulesFilePlan {
  std::string path;                      // where the file is read and replaced
  RulesText text;                        // as normalised
  std::vector<StatusRemark> remarks;     // the normalisers' remarks, in order
  std::vector<PlannedRewrite> rewrites;  // none, a mend, a header, or both in this order
  FileEnding ending;                     // once every rewrite is done
  std::string areaTag;                   // the index's tag, unless a header gives another
  // Mended and handed to the area list: replaced on its own, after the
  // files before it, since a second replacement may follow the first.
  bool alone = false;
};

// Loads nothing and writes nothing: normalises the text that `loaded`
// holds (the file of `entry`, read from `path`) and decides what becomes of
// it, asking `lookups` what the run knows.
RulesFilePlan DecideRulesFile(LoadedRulesFile loaded, const RulesFileEntry& entry,
                              const std::string& path, const RunSettings& settings,
                              const RulesFileLookups& lookups);

// A rewrite that stands in place, but whose folder could not be flushed to
// disk: its own error line follows the file's.
struct UnflushedFile {
  IoResult failure;  // of the folder's flush
  std::string name;  // the file's name in its folder
};

struct ConcludedFile {
  std::vector<StatusRemark> words;  // everything after the name, in order
  RunCounters counts;               // what the file adds to the run's counters
  std::string areaTag;              // for the index
  bool failed = false;
  std::vector<UnflushedFile> unflushed;
};

// What the file's line says once its replacements are done: `results` are
// those of plan.rewrites, in order, up to the first that failed (a preview
// takes each as done, with ReplaceResult()).
ConcludedFile ConcludeRulesFile(const RulesFilePlan& plan,
                                const std::vector<ReplaceResult>& results);

// Adds `counts` to `to`, each as the 16-bit number it is.
void AddCounts(RunCounters& to, const RunCounters& counts);

// A replacement of `path` that stands in place but is not on disk yet
// (`written` failed with `inPlace` set): the error line it is to have.
// Nothing for any other result.
std::optional<UnflushedFile> UnflushedFileOf(const std::string& path, const ReplaceResult& written);

}  // namespace tagmend
