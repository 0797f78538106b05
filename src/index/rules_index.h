// FastEcho's rules index RULELIST.FE: its image, what a run shows of it,
// and whether and how it is written.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "run/context.h"

namespace tagmend {

// RULELIST.FE: a 64-byte header (0, 1, the record count, the stamp, zeros)
// followed by one 64-byte record per rules file (area tag, file name).
inline constexpr size_t kIndexRecordSize = 64;
inline constexpr size_t kIndexTagSize = 51;
inline constexpr size_t kIndexNameSize = 13;

// The whole index file for the table with the given header stamp.
std::string EncodeRulesIndex(const RulesFileTable& table, DosStamp stamp);

// One record of an index image: its area tag and its file name, each up to
// its first NUL.
struct IndexRecord {
  std::string areaTag;
  std::string fileName;
};

// The records of an index image, taken byte by byte: as many as its header
// counts and its length holds whole; none when it is shorter than a header.
std::vector<IndexRecord> DecodeIndexRecords(const std::string& image);

// RULELIST.FE as it stands before the run writes it, at the one path the run
// has for it: looked up in its folder at the first question, and read (as
// much of it as an index can hold, and a byte more) at the first question
// about its bytes. What the run writes later is not taken for what it held.
class ExistingIndex {
 public:
  // `path`: as configured (IndexPath).
  ExistingIndex(Platform& platform, std::string path);

  // The lookup of the name in its folder.
  struct Lookup {
    std::string path;  // the index's own spelling where found, else the name as configured
    bool found = false;
    IoResult listing;  // the folder could not be listed
  };
  const Lookup& Found();

  // The bytes at the path the lookup gave, or the failure to read them.
  struct Image {
    IoResult read;
    std::string bytes;
  };
  const Image& Read();

  // The area tag the index gives the rules file of this stored name; empty
  // when it has no record of the name, is not there or cannot be read. The
  // first record of a name counts, as FastEcho reads the index.
  std::string TagOf(const std::string& storedName);

 private:
  Platform& platform_;
  const std::string path_;
  std::optional<Lookup> lookup_;
  std::optional<Image> image_;
  std::optional<std::map<std::string, std::string>> tags_;  // by file name in upper case
};

// What replacing the index `before` (any bytes) by `after` (an index as
// EncodeRulesIndex makes it) changes. The records of each are those
// DecodeIndexRecords finds; they are matched by their file name, the n-th
// record of a name with the n-th of the same name in the other index, and
// compared byte for byte.
struct IndexChanges {
  int added = 0;
  int removed = 0;
  int changed = 0;
  // The stamp or another fixed byte of the header differs, or the header of
  // `before` does not fit its own length.
  bool headerChanged = false;
  bool orderChanged = false;  // records both hold stand in another order
};
IndexChanges CompareRulesIndex(const std::string& before, const std::string& after);

// The clock's date and time as a DosStamp with the hold days added to the
// date word (an unsigned 16-bit sum held at FFFFh).
DosStamp CurrentHoldStamp(RunContext& ctx);

// Whether two index images differ anywhere but in the header's stamp
// (bytes 4 to 7): another length, another count, any other byte.
bool IndexDiffersBeyondStamp(const std::string& existing, const std::string& wanted);

// The header stamp: the hold stamp with "-P:" days, else the newest rules
// file's.
DosStamp IndexStamp(RunContext& ctx);

// "Write : RULELIST.FE" and the count on both channels, before the index is
// touched.
void ShowIndexWrite(RunContext& ctx);

// What becomes of the index the table gives: it replaces the one there is,
// or (a preview, which writes nothing) its changes to that one are shown.
enum class IndexWrite { Replace, ShowChanges };

// What follows the "Write : " line: RULELIST.FE replaced by the table's
// index with `stamp`, or the line of what it would change; or its error line.
void FinishIndexWrite(RunContext& ctx, ExistingIndex& existing, DosStamp stamp, IndexWrite write);

// Rebuilds RULELIST.FE from the table when IndexToBeWritten, with its
// "Write : " line; otherwise does nothing at all.
void WriteRulesIndex(RunContext& ctx, ExistingIndex& existing, bool rebuild, IndexWrite write);

// True when the index is to be written: a rebuild is asked for (a FILE run
// changed files; an INDEX run always asks) and the index is supported, or
// "-F" was given. (A stale index is rewritten besides: WriteRulesIndex.)
bool IndexWriteWanted(const RunSettings& settings, bool rebuild);

}  // namespace tagmend
