#include "index/rules_index.h"

#include <algorithm>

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

void WriteRulesIndex(RunContext& ctx) {
  // An index made from a folder that could not be listed would name no file.
  if (ctx.table.folderUnlisted || !IndexWriteWanted(ctx)) return;
  const DosStamp stamp = IndexStamp(ctx);
  ShowIndexWrite(ctx);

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
