#include "index/rules_index.h"

#include <algorithm>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string_view>
#include <vector>

#include "base/dos_time.h"
#include "base/text.h"
#include "run/messages.h"

namespace tagmend {
namespace {

void AppendByte(std::string* out, unsigned value) {
  out->push_back(static_cast<char>(value & 0xFFu));
}

// Little-endian, low byte first, whatever the host's own order.
void AppendWord(std::string* out, unsigned value) {
  AppendByte(out, value);
  AppendByte(out, value >> 8);
}

void AppendIndexHeader(std::string* out, uint16_t count, DosStamp stamp) {
  AppendByte(out, 0);
  AppendByte(out, 1);
  AppendWord(out, count);
  AppendWord(out, stamp & 0xFFFFu);  // time word
  AppendWord(out, stamp >> 16);      // date word
  out->append(kIndexRecordSize - 8, '\0');
}

void AppendIndexEntry(std::string* out, const RulesFileEntry& entry) {
  std::string tag = entry.areaTag;
  tag.resize(kIndexTagSize, '\0');  // cuts a longer tag, pads a shorter one
  out->append(tag);

  // The stored name pads with blanks after its NUL; FastEcho wants NULs.
  std::string name = entry.name.substr(0, kIndexNameSize - 1);
  std::replace(name.begin(), name.end(), ' ', '\0');
  name.resize(kIndexNameSize, '\0');
  out->append(name);
}

unsigned ByteAt(const std::string& bytes, size_t at) {
  return static_cast<unsigned char>(bytes[at]);
}

// A field of a record, up to its first NUL.
std::string FieldAt(const std::string& image, size_t at, size_t size) {
  const std::string field = image.substr(at, size);
  return field.substr(0, field.find('\0'));
}

// The index there is, for the tags it keeps and for the preview's
// comparison: as much of it as an index can hold (a header and 65535
// records) and a byte more, so a larger file costs no more memory and still
// differs from any index.
constexpr size_t kMostIndexBytes = kIndexRecordSize * 65536 + 1;

IoResult ReadExistingIndex(Platform& platform, const std::string& path, std::string* image) {
  image->clear();
  std::unique_ptr<InputFile> file;
  const IoResult opened = platform.OpenRead(path, &file);
  if (!opened.ok()) return opened;
  try {
    std::string buffer(65536, '\0');
    while (image->size() < kMostIndexBytes) {
      size_t got = 0;
      const size_t want = std::min(buffer.size(), kMostIndexBytes - image->size());
      const IoResult read = file->Read(&buffer[0], want, &got);
      if (!read.ok()) return read;
      if (got == 0) break;
      image->append(buffer, 0, got);
    }
  } catch (const std::bad_alloc&) {
    image->clear();
    return IoResult::OutOfMemory();
  }
  return IoResult::Ok();
}

// A record of an index and the name it is matched by: its file name, and
// how many records of that name come before it.
struct KeyedRecord {
  std::string key;
  std::string_view bytes;
};

// The records as FastEcho reads them (DecodeIndexRecords), with their bytes.
std::vector<KeyedRecord> KeyedRecords(const std::string& index) {
  std::vector<KeyedRecord> records;
  std::map<std::string, int> seen;
  size_t at = kIndexRecordSize;
  for (const IndexRecord& record : DecodeIndexRecords(index)) {
    const int before = seen[record.fileName]++;
    records.push_back({record.fileName + '\0' + std::to_string(before),
                       std::string_view(index.data() + at, kIndexRecordSize)});
    at += kIndexRecordSize;
  }
  return records;
}

bool HeaderFits(const std::string& index) {
  if (index.size() < kIndexRecordSize || index.size() % kIndexRecordSize != 0) return false;
  const size_t count = ByteAt(index, 2) | ByteAt(index, 3) << 8;
  return count == index.size() / kIndexRecordSize - 1;
}

// The index the preview would write, against the one there is: one line.
void ShowIndexChanges(RunContext& ctx, ExistingIndex& existing, const std::string& encoded) {
  const IoResult& read = existing.Read().read;
  const std::string& before = existing.Read().bytes;
  if (!read.ok() && read.code != kDosFileNotFound) {
    ReportFileIoError(ctx, read, kIndexName);
    return;
  }
  const bool exists = read.ok();
  if (!exists || before != encoded) ctx.outcome.wouldChange = true;
  IndexChanges changes;
  if (exists) {
    changes = CompareRulesIndex(before, encoded);
  } else {
    changes.added = ctx.table.count();
  }
  std::string text = std::string(kIndexName) + "       " + std::to_string(changes.added) +
                     " added, " + std::to_string(changes.removed) + " removed, " +
                     std::to_string(changes.changed) + " changed";
  if (!exists) text += ", new file";
  if (changes.headerChanged) text += ", header changed";
  if (changes.orderChanged) text += ", order changed";
  ConsoleStatusLine(ctx, ColorSlot::White, "Info  : ", ColorSlot::Yellow, text);
}

}  // namespace

IndexChanges CompareRulesIndex(const std::string& before, const std::string& after) {
  IndexChanges changes;
  const std::vector<KeyedRecord> old = KeyedRecords(before);
  const std::vector<KeyedRecord> now = KeyedRecords(after);
  std::map<std::string_view, std::string_view> oldByKey;
  for (const KeyedRecord& record : old) oldByKey.emplace(record.key, record.bytes);
  std::set<std::string_view> inNew;
  std::vector<std::string_view> sharedInNewOrder;
  for (const KeyedRecord& record : now) {
    inNew.insert(record.key);
    const auto was = oldByKey.find(record.key);
    if (was == oldByKey.end()) {
      ++changes.added;
      continue;
    }
    sharedInNewOrder.push_back(record.key);
    if (was->second != record.bytes) ++changes.changed;
  }
  std::vector<std::string_view> sharedInOldOrder;
  for (const KeyedRecord& record : old) {
    if (inNew.count(record.key) == 0) {
      ++changes.removed;
    } else {
      sharedInOldOrder.push_back(record.key);
    }
  }
  changes.orderChanged = sharedInOldOrder != sharedInNewOrder;
  // The count field follows from the records; everything else must match.
  const bool fixedBytesEqual =
      before.size() >= kIndexRecordSize && before.compare(0, 2, after, 0, 2) == 0 &&
      before.compare(4, kIndexRecordSize - 4, after, 4, kIndexRecordSize - 4) == 0;
  changes.headerChanged = !fixedBytesEqual || !HeaderFits(before);
  return changes;
}

bool IndexDiffersBeyondStamp(const std::string& existing, const std::string& wanted) {
  constexpr size_t kStampAt = 4;
  constexpr size_t kStampEnd = 8;
  if (existing.size() != wanted.size() || existing.size() < kStampEnd) return existing != wanted;
  return existing.compare(0, kStampAt, wanted, 0, kStampAt) != 0 ||
         existing.compare(kStampEnd, std::string::npos, wanted, kStampEnd) != 0;
}

std::string EncodeRulesIndex(const RulesFileTable& table, DosStamp stamp) {
  std::string out;
  out.reserve(kIndexRecordSize * (table.entries.size() + 1));
  AppendIndexHeader(&out, static_cast<uint16_t>(table.entries.size()), stamp);
  for (const RulesFileEntry& entry : table.entries) AppendIndexEntry(&out, entry);
  return out;
}

std::vector<IndexRecord> DecodeIndexRecords(const std::string& image) {
  std::vector<IndexRecord> records;
  if (image.size() < kIndexRecordSize) return records;
  const size_t counted = ByteAt(image, 2) | ByteAt(image, 3) << 8;
  const size_t whole = image.size() / kIndexRecordSize - 1;
  const size_t count = std::min(counted, whole);
  for (size_t k = 1; k <= count; ++k) {
    const size_t at = k * kIndexRecordSize;
    records.push_back(IndexRecord{FieldAt(image, at, kIndexTagSize),
                                  FieldAt(image, at + kIndexTagSize, kIndexNameSize)});
  }
  return records;
}

ExistingIndex::ExistingIndex(Platform& platform, std::string path)
    : platform_(platform), path_(std::move(path)) {}

const ExistingIndex::Lookup& ExistingIndex::Found() {
  if (!lookup_) {
    Lookup lookup;
    lookup.path = ResolveFixedName(platform_, path_, &lookup.found, &lookup.listing);
    lookup_ = std::move(lookup);
  }
  return *lookup_;
}

const ExistingIndex::Image& ExistingIndex::Read() {
  if (!image_) {
    Image image;
    image.read = ReadExistingIndex(platform_, Found().path, &image.bytes);
    image_ = std::move(image);
  }
  return *image_;
}

std::string ExistingIndex::TagOf(const std::string& storedName) {
  if (!tags_) {
    tags_.emplace();
    // An index that cannot be read gives no tags: the areas it would keep
    // then stand without one, as before there was an index to ask.
    if (Found().found && Read().read.ok()) {
      for (IndexRecord& record : DecodeIndexRecords(Read().bytes)) {
        tags_->emplace(AsciiUpperText(record.fileName), std::move(record.areaTag));
      }
    }
  }
  const auto kept = tags_->find(AsciiUpperText(BareName(storedName)));
  return kept == tags_->end() ? std::string() : kept->second;
}

DosStamp CurrentHoldStamp(RunContext& ctx) {
  const LocalTime now = ctx.platform.Now();
  uint16_t today = 0;
  uint16_t time = 0;
  DosWordsOf(now, &today, &time);
  // Days are added to the packed word, not to the calendar: they run into the
  // month and year fields. The sum never wraps round to an earlier date.
  const int held = today + std::max<int>(ctx.settings.holdDays, 0);
  const auto date = static_cast<uint16_t>(std::min(held, 0xFFFF));
  return MakeDosStamp(date, time);
}

DosStamp IndexStamp(RunContext& ctx) {
  return ctx.settings.holdDays > 0 ? CurrentHoldStamp(ctx) : ctx.table.newestStamp;
}

void ShowIndexWrite(RunContext& ctx) {
  const std::string count = NumberText(ctx.table.count());
  ConsoleStatusLine(ctx, ColorSlot::White, "Write : ", ColorSlot::White,
                    std::string(kIndexName) + "      " + count + " Rules");
  LogEntry(ctx, "+ ", "  Write : " + std::string(kIndexName) + "          " + count + " Rules");
}

void FinishIndexWrite(RunContext& ctx, ExistingIndex& existing, DosStamp stamp, IndexWrite write) {
  const ExistingIndex::Lookup& lookup = existing.Found();
  const std::string& path = lookup.path;
  if (!lookup.listing.ok()) {
    // Not knowing the index's own spelling, a write could put a second
    // index beside it.
    ReportFileIoError(ctx, lookup.listing, kIndexName);
    return;
  }
  if (!lookup.found) {
    // Reported as not there, the index is made anew; a file that the lookup
    // passed over (on Windows a hidden or system one) is never written over,
    // and the preview shows the same refusal.
    const IoResult free = ctx.platform.CheckCreate(path);
    if (!free.ok()) {
      ReportFileIoError(ctx, free, kIndexName);
      return;
    }
  }
  const std::string encoded = EncodeRulesIndex(ctx.table, stamp);
  if (write == IndexWrite::ShowChanges) {
    ShowIndexChanges(ctx, existing, encoded);
    return;
  }
  const ReplaceResult written = ctx.platform.ReplaceFile(path, encoded, nullptr);
  if (!written.ok()) ReportFileIoError(ctx, written, kIndexName);
  ReportUnremovedTemporaries(ctx);
}

bool IndexWriteWanted(const RunSettings& settings, bool rebuild) {
  return (rebuild && settings.indexSupport) || settings.force;
}

namespace {

// True when the index there is stale: the index is supported, RULELIST.FE
// is there, the scan stored at least one rules file, and the index cannot
// be read or differs from the one the table gives anywhere but in its
// stamp. A run killed between its rewrites and the index, or two runs that
// overlapped, leave such an index; a run that changes no file mends it.
bool IndexIsStale(RunContext& ctx, ExistingIndex& existing) {
  if (!ctx.settings.indexSupport || ctx.table.entries.empty()) return false;
  // An index that is not there (or whose folder cannot be listed, which its
  // detection has reported) is not mended here.
  if (!existing.Found().found || !existing.Found().listing.ok()) return false;
  const ExistingIndex::Image& image = existing.Read();
  if (!image.read.ok()) return true;
  // The stamp plays no part: the one the run would write is not looked at.
  return IndexDiffersBeyondStamp(image.bytes, EncodeRulesIndex(ctx.table, 0));
}

// True when the index is to be written (IndexWriteWanted or IndexIsStale),
// and never when the rules folder could not be listed: an index made from
// it would name no file. An index that holds the same records keeps its
// bytes and time.
bool IndexToBeWritten(RunContext& ctx, ExistingIndex& existing, bool rebuild) {
  if (ctx.table.folderUnlisted) return false;
  return IndexWriteWanted(ctx.settings, rebuild) || IndexIsStale(ctx, existing);
}

}  // namespace

void WriteRulesIndex(RunContext& ctx, ExistingIndex& existing, bool rebuild, IndexWrite write) {
  if (!IndexToBeWritten(ctx, existing, rebuild)) return;
  const DosStamp stamp = IndexStamp(ctx);
  ShowIndexWrite(ctx);
  FinishIndexWrite(ctx, existing, stamp, write);
}

}  // namespace tagmend
