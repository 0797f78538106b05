#include "normalise/status_words.h"

#include "run/messages.h"

namespace tagmend {

void AppendStatusWord(RunContext& ctx, ColorSlot slot, const std::string& word) {
  SetColor(ctx, slot);
  WriteText(ctx.console, word);
  WriteText(ctx.log, word);
}

void AppendFileIoError(RunContext& ctx, int code) {
  const auto number = static_cast<int16_t>(code);
  SetColor(ctx, ColorSlot::LightRed);
  WriteText(ctx.console, kFileIoErrorText);
  WriteNumber(ctx.console, number);
  WriteText(ctx.log, kFileIoErrorText);
  WriteNumber(ctx.log, number);
  NoteFailure(ctx);
}

void AppendFileIoError(RunContext& ctx, const IoResult& failure) {
  AppendFileIoError(ctx, failure.code);
  WriteText(ctx.log, failure.remark);
}

void NoteUnflushed(RunContext& ctx, const std::string& path, const IoResult& written) {
  if (written.ok() || !written.replaced) return;
  std::string folder;
  std::string name;
  SplitPath(path, &folder, &name);
  ctx.unflushed.emplace_back(written.code, name);
}

void ReportUnflushed(RunContext& ctx) {
  for (const auto& [code, name] : ctx.unflushed) ReportFileIoError(ctx, code, name);
  ctx.unflushed.clear();
  ReportUnremovedTemporaries(ctx);
}

void ReportNameNotFound(RunContext& ctx) {
  AppendStatusWord(ctx, ColorSlot::LightMagenta, kNameNotFoundWord);
  ++ctx.counters.skipped;
}

std::string JoinTextLines(const std::vector<std::string>& lines, int count) {
  std::string out;
  for (int n = 0; n < count && static_cast<size_t>(n) < lines.size(); ++n) {
    out += lines[static_cast<size_t>(n)];
    out += "\r\n";
  }
  return out;
}

}  // namespace tagmend
