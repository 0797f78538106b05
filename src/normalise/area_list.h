// Headers created from the area list FIDOGER.BBS.
#pragma once

#include <string>
#include <vector>

#include "run/context.h"

namespace tagmend {

// The line of the area list that belongs to a rules file, taken apart.
// Columns 1-12 hold the rules file name padded with blanks, column 13 is
// not read, the entry starts in column 14: markers, the area tag, a blank,
// "-", a blank, the description.
struct AreaListLine {
  std::string key;          // columns 1-12
  std::string entry;        // at most 120 characters from column 14, markers removed
  std::string areaTag;      // the entry before its first "-", less one character
  std::string description;  // from two characters behind that "-", at most 80
};

// The lookup key of a stored 12-character name: the bare name padded with
// blanks to 12 characters.
std::string AreaListKey(const std::string& storedName);

// Takes a line apart. False when its entry (markers removed) has no "-" or
// has it first, so that no area tag can be cut from it.
bool ParseAreaListLine(const std::string& line, AreaListLine* parsed);

// The five lines of a header made from a list line.
std::vector<std::string> AutoCreatedHeader(const AreaListLine& line);

// Reads the area list once: for every listed rules file, the first line of
// the list that belongs to it; or the failure to read the list.
void LoadAreaListTable(RunContext& ctx);

// The first half of CreateHeaderFromAreaList: reads the list if it is not
// read yet and looks `name` up. True, with *header, when a header can be
// made; otherwise the file's word and count are done.
bool HeaderFromAreaList(RunContext& ctx, const std::string& name, std::vector<std::string>* header);

// The second half, once the rules file at `path` has been rewritten with
// `header` in front (`written`): its word, what became of its time, and the
// counts. The area tag of the header on success, else the empty text.
std::string FinishHeaderCreation(RunContext& ctx, const std::string& path,
                                 const std::vector<std::string>& header, const IoResult& written);

// `name` is the 12-character stored name of the rules file in hand,
// `realName` its name in the folder (the bare stored name when empty).
// Writes the header in front of the file's text, or reports the file as
// not found; appends its word to the open status line.
void CreateHeaderFromAreaList(RunContext& ctx, const std::string& name,
                              const std::string& realName = std::string());

}  // namespace tagmend
