// Headers created from the area list FIDOGER.BBS.
#pragma once

#include <map>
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

// What the area list gives a rules file without an area line.
struct AreaListAnswer {
  enum class Kind {
    Header,      // `header`: the five lines to put in front of its text
    NotFound,    // no usable line of the list is the file's
    Unreadable,  // the list could not be read: `code`
  };
  Kind kind = Kind::NotFound;
  std::vector<std::string> header;
  int code = kDosOk;
};

// The lines of the area list that belong to the rules files of a table:
// for every file, the first line of the list with its key; or the failure
// to read the list. Read once, it is asked about file after file.
class AreaList {
 public:
  // Reads the list at `path`, keeping the lines of the files of `table`
  // only: the list may be far larger than the rules folder.
  static AreaList Read(Platform& platform, const std::string& path, const RulesFileTable& table);

  // The header the list gives the rules file of the 12-character stored
  // name `storedName`.
  AreaListAnswer HeaderFor(const std::string& storedName) const;

  const IoResult& failure() const { return failure_; }
  // The line kept for a lookup key (AreaListKey), or null.
  const std::string* LineOf(const std::string& key) const;

 private:
  IoResult failure_;                          // the list could not be read
  std::map<std::string, std::string> lines_;  // lookup key -> the first line with that key
};

}  // namespace tagmend
