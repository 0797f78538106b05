#include "normalise/timestamp.h"

namespace tagmend {
namespace {

// The log-only error texts start under the file status column of the
// report's continuation lines.
constexpr const char* kStampErrorIndent = "                    ";

}  // namespace

void RestoreFileTimestamp(RunContext& ctx, const IoResult& written) {
  // A preview wrote nothing, so the file still has its time.
  if (ctx.settings.preview || written.timeError == kDosOk) return;
  WriteText(ctx.log, std::string(kStampErrorIndent) + "File I/O-Error:");
  WriteNumber(ctx.log, static_cast<int16_t>(written.timeError));
  NoteFailure(ctx);
}

}  // namespace tagmend
