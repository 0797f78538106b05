#include "rulesfile/status_line.h"

#include "run/messages.h"

namespace tagmend {
namespace {

void OpenFileStatusLine(RunContext& ctx, const std::string& name, const std::string& checkedAt) {
  SetColor(ctx, ColorSlot::LightGray);
  ctx.console.Write(kStatusBullet);
  ctx.log.Write("+ " + checkedAt + "  ");
  SetColor(ctx, ColorSlot::White);
  ctx.console.Write("Check : ");
  ctx.log.Write("Check : ");
  // All 12 characters, a NUL included: the status words line up for every name.
  SetColor(ctx, ColorSlot::LightCyan);
  ctx.console.Write(name);
  ZoneStep(ctx.console);
  ctx.log.Write(name);
  ZoneStep(ctx.log);
}

}  // namespace

void ShowStatusRemark(RunContext& ctx, const StatusRemark& remark) {
  if (remark.slot) SetColor(ctx, *remark.slot);
  if (remark.onConsole) {
    if (!remark.text.empty()) ctx.console.Write(remark.text);
    if (remark.number) WriteNumber(ctx.console, *remark.number);
  }
  if (!remark.text.empty()) ctx.log.Write(remark.text);
  if (remark.number) WriteNumber(ctx.log, *remark.number);
  if (remark.reportedLine) {
    // What follows for the file starts on a new console line, without a bullet.
    ctx.console.Write("  " + *remark.reportedLine);
    ctx.console.End();
    Beep(ctx);
  }
  if (!remark.logRemark.empty()) ctx.log.Write(remark.logRemark);
}

void ShowFileStatusLine(RunContext& ctx, const std::string& storedName,
                        const std::string& checkedAt, const ConcludedFile& file) {
  OpenFileStatusLine(ctx, storedName, checkedAt);
  for (const StatusRemark& word : file.words) ShowStatusRemark(ctx, word);
  ctx.console.End();
  ctx.log.End();
  // A rewrite whose folder could not be flushed has its own line after.
  for (const UnflushedFile& unflushed : file.unflushed) {
    ReportFileIoError(ctx, unflushed.failure, unflushed.name);
  }
}

}  // namespace tagmend
