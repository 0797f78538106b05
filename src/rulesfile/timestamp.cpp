/*
 * Maps a replacement's kDosOk to no remark and its other time errors to one.
 */
#include "rulesfile/timestamp.h"

namespace tagmend {

std::optional<StatusRemark> TimeNotSetRemark(const ReplaceResult& written) {
  if (written.timeError == kDosOk) return std::nullopt;
  return TimeErrorRemark(written.timeError);
}

}  // namespace tagmend
