// What the POSIX platform shows beyond the Platform interface: a way for
// tests to stop a file replacement at a chosen moment (and there change the
// file it replaces), the way a replaced file takes its original's place, and
// the mapping of system error numbers to DOS codes.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/platform.h"

namespace tagmend {

// Called inside a replacement once the temporary file is written, flushed and
// closed, just before it takes the original's place (before the original is
// looked at for the last time); receives the temporary file's path. Tests use
// it to stop or kill a run at that moment, or to change, remove or swap the
// original there as a tosser could.
using BeforeReplaceHook = std::function<void(const std::string& temporaryPath)>;

// How the new text of a file that was read takes the original's place.
enum class SwapMethod {
  // Where the system has an atomic exchange (Linux renameat2 with
  // RENAME_EXCHANGE, on file systems that support it): exchange the two
  // files, look at the one swapped out, and swap back when it is not the
  // file that was read. Elsewhere as CheckThenRename.
  Exchange,
  // Look at the original just before the rename. Tests use it to try the
  // way of the systems without an exchange.
  CheckThenRename,
};

// Whether the reads of rules files take a lease (Linux F_SETLEASE) where
// the system gives one.
enum class LeaseUse {
  WhereTheSystemHasThem,
  // Never: tests try the way of the systems without leases (the comparison
  // of the text alone), and change a file in place from the very process
  // that read it, which a lease would make wait.
  Never,
};

// The system platform with hooks in its replacements (the program itself
// uses MakeSystemPlatform, which has none). `afterExchange` is called, with
// the temporary file's path, right after an atomic exchange put the new file
// under the original's name and the original under the temporary's, before
// the file that came out is looked at: tests stop, kill or race a run there.
std::unique_ptr<Platform> MakePosixPlatform(int argc, char** argv, BeforeReplaceHook beforeReplace,
                                            SwapMethod method = SwapMethod::Exchange,
                                            BeforeReplaceHook afterExchange = nullptr,
                                            LeaseUse leases = LeaseUse::WhereTheSystemHasThem);

// The DOS code for the system error `err` of a call on `systemPath` (a path
// with slashes): ENOENT is 2 when the path's folder exists, 3 when it does not.
int PosixDosCode(int err, const std::string& systemPath);

}  // namespace tagmend
