#include "index/rules_index.h"

#include <algorithm>
#include <memory>
#include <new>

#include "base/dos_time.h"
#include "run/messages.h"

namespace tagmend {
namespace {

constexpr const char* kIndexName = "RULELIST.FE";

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

std::string AsciiUpper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// The header of the index at `path` and at most the records it counts, so an
// index holds no more than 64 x 65536 bytes whatever its length. False when
// it cannot be opened or read.
bool ReadIndexImage(Platform& platform, const std::string& path, std::string* image) {
  image->clear();
  std::unique_ptr<InputFile> file;
  if (!platform.OpenRead(path, &file).ok()) return false;
  try {
    image->resize(kIndexRecordSize);
    size_t have = 0;
    bool counted = false;
    for (;;) {
      if (have == image->size()) {
        if (counted) break;
        counted = true;
        const size_t count = ByteAt(*image, 2) | ByteAt(*image, 3) << 8;
        image->resize(kIndexRecordSize * (count + 1));
        if (have == image->size()) break;
      }
      size_t got = 0;
      if (!file->Read(&(*image)[have], image->size() - have, &got).ok()) return false;
      if (got == 0) break;
      have += got;
    }
    image->resize(have);
  } catch (const std::bad_alloc&) {
    image->clear();
    return false;
  }
  return true;
}

void LoadExistingIndex(RunContext& ctx) {
  ExistingIndexTags& existing = ctx.existingIndex;
  existing.loaded = true;
  existing.tags.clear();
  bool found = false;
  const std::string path = ResolveFixedName(ctx.platform, ctx.settings.fePath + kIndexName, &found);
  std::string image;
  if (!found || !ReadIndexImage(ctx.platform, path, &image)) return;
  // The first record of a name counts, as FastEcho reads the index.
  for (IndexRecord& record : DecodeIndexRecords(image)) {
    existing.tags.emplace(AsciiUpper(record.fileName), std::move(record.areaTag));
  }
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

}  // namespace

bool IndexWriteWanted(const RunContext& ctx) {
  const bool rebuild = ctx.counters.changed != 0 && ctx.settings.indexSupport > 0;
  return rebuild || ctx.settings.force > 0;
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

std::string ExistingIndexTag(RunContext& ctx, const std::string& storedName) {
  if (!ctx.existingIndex.loaded) LoadExistingIndex(ctx);
  const auto kept = ctx.existingIndex.tags.find(AsciiUpper(BareName(storedName)));
  return kept == ctx.existingIndex.tags.end() ? std::string() : kept->second;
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

void WriteRulesIndex(RunContext& ctx, void (*afterWriteLine)(RunContext&)) {
  // An index made from a folder that could not be listed would name no file.
  if (ctx.table.folderUnlisted || !IndexWriteWanted(ctx)) return;
  const DosStamp stamp = IndexStamp(ctx);
  ShowIndexWrite(ctx);
  if (afterWriteLine != nullptr) afterWriteLine(ctx);

  bool found = false;
  IoResult listing;
  const std::string path =
      ResolveFixedName(ctx.platform, ctx.settings.fePath + kIndexName, &found, &listing);
  if (!listing.ok()) {
    // Not knowing the index's own spelling, a write could put a second
    // index beside it.
    ReportFileIoError(ctx, listing.code, kIndexName);
    return;
  }
  const IoResult written =
      ctx.platform.ReplaceFile(path, EncodeRulesIndex(ctx.table, stamp), nullptr);
  if (!written.ok()) ReportFileIoError(ctx, written, kIndexName);
}

}  // namespace tagmend
