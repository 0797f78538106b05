/*
 * Turns the time failure of a finished replacement into its log remark.
 */
#include "normalise/timestamp.h"

namespace tagmend {

std::optional<StatusRemark> RestoreFileTimestamp(const IoResult& written) {
  if (written.timeError == kDosOk) return std::nullopt;
  return TimeErrorRemark(written.timeError);
}

}  // namespace tagmend
