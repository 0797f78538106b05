// FastEcho's rules index RULELIST.FE: its image, what a run shows of it,
// and whether and how it is written.
#pragma once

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

// The area tag that RULELIST.FE, as it stood before this run, gives the rules
// file of this stored name; empty when the index has no record of the name
// or cannot be read. The index is read at the first call of the run only.
std::string ExistingIndexTag(RunContext& ctx, const std::string& storedName);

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

// What follows the "Write : " line: RULELIST.FE replaced by the table's
// index with `stamp`, or its error line. A preview writes nothing: it reads
// the index there is and shows what the new one would change.
void FinishIndexWrite(RunContext& ctx, DosStamp stamp);

// Rebuilds RULELIST.FE from the table when IndexToBeWritten, with its
// "Write : " line; otherwise does nothing at all.
void WriteRulesIndex(RunContext& ctx, bool rebuild);

}  // namespace tagmend
