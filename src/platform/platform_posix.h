// What the POSIX platform shows beyond the Platform interface: a way for
// tests to stop a file replacement at a chosen moment, and the mapping of
// system error numbers to DOS codes.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/platform.h"

namespace tagmend {

// Called inside ReplaceFile once the temporary file is written, flushed and
// closed, just before it replaces the original; receives the temporary file's
// path. Tests use it to stop or kill a run at that moment.
using BeforeReplaceHook = std::function<void(const std::string& temporaryPath)>;

// The system platform with a hook in ReplaceFile (the program itself uses
// MakeSystemPlatform, which has none).
std::unique_ptr<Platform> MakePosixPlatform(int argc, char** argv, BeforeReplaceHook beforeReplace);

// The DOS code for the system error `err` of a call on `systemPath` (a path
// with slashes): ENOENT is 2 when the path's folder exists, 3 when it does not.
int PosixDosCode(int err, const std::string& systemPath);

}  // namespace tagmend
