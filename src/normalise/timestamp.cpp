#include "normalise/timestamp.h"

namespace tagmend {
namespace {

// The log-only error texts start under the file status column of the
// report's continuation lines.
constexpr const char* kStampErrorIndent = "                    ";

void LogStampError(RunContext& ctx, const char* text, int code) {
  WriteText(ctx.log, std::string(kStampErrorIndent) + text);
  WriteNumber(ctx.log, static_cast<int16_t>(code));
  NoteFailure(ctx);
}

}  // namespace

void RestoreFileTimestamp(RunContext& ctx, const std::string& path, uint16_t date, uint16_t time,
                          const FileTime& exact, const FileOrigin* origin) {
  // The date and time words are what the scan made of `exact`; setting the
  // exact time keeps the sub-second part that the words cannot hold.
  (void)date;
  (void)time;
  // A preview wrote nothing, so the file still has its time.
  if (ctx.settings.preview > 0) return;
  // A stored name ends at its NUL; the blanks after it are no part of the path.
  const StampResult result = ctx.platform.SetModifiedTime(BareName(path), exact, origin);
  if (result.openError != kDosOk) {
    LogStampError(ctx, "File I/O-Error:", result.openError);
    return;
  }
  if (result.setError != kDosOk) LogStampError(ctx, "Timestamp-Err :", result.setError);
}

}  // namespace tagmend
