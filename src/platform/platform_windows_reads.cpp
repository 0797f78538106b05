// The Windows platform's reads and appends: a file opened for reading (a
// read for a rewrite keeps its whole text with its origin), a file opened for
// appending whole entries, and what a write of a new file meets first.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <string>

#include "platform/platform_windows.h"
#include "platform/platform_windows_internal.h"

namespace tagmend {
namespace win {
namespace {

// The most of a file's text that a read for a rewrite reserves room for
// before it knows how much it reads.
constexpr size_t kTextReserved = 1 << 20;

// Reads through its own handle; a read for a rewrite puts every byte read
// into the origin's text.
class WindowsInputFile : public InputFile {
 public:
  WindowsInputFile(HANDLE handle, std::shared_ptr<WindowsOrigin> origin)
      : file_(handle), origin_(std::move(origin)) {}
  IoResult Read(char* buffer, size_t capacity, size_t* got) override {
    *got = 0;
    DWORD read = 0;
    const auto chunk = static_cast<DWORD>(std::min<size_t>(capacity, 1u << 30));
    if (!::ReadFile(file_.get(), buffer, chunk, &read, nullptr)) return LastFailure();
    *got = read;
    if (origin_ != nullptr && origin_->keepsText && read > 0) {
      try {
        origin_->text.append(buffer, read);
      } catch (const std::bad_alloc&) {
        return Failure(ERROR_NOT_ENOUGH_MEMORY);
      }
    }
    return IoResult::Ok();
  }
  std::shared_ptr<const FileOrigin> origin() const override { return origin_; }

 private:
  FileHandle file_;
  std::shared_ptr<WindowsOrigin> origin_;
};

class WindowsAppendFile : public AppendFile {
 public:
  WindowsAppendFile(HANDLE file, std::shared_ptr<WindowsAppendCall> append)
      : file_(file), append_(std::move(append)) {}
  // The handle holds only the right to append, so every write lands at the
  // current end of the file: one write per call keeps the lines of two runs
  // sharing a log apart. An entry that the file system takes only in part
  // (a full disk, a quota) is cut back to where it began, so that no part
  // of a line stays; the failure is the one the rest of it meets.
  IoResult Append(const std::string& bytes) override {
    size_t done = 0;
    LONGLONG start = -1;  // where the entry began, once a write has taken a part of it
    while (done < bytes.size()) {
      const auto chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
      DWORD written = 0;
      DWORD error = append_->Write(file_.get(), bytes.data() + done, chunk, &written);
      // A write that takes nothing and says nothing: no room.
      if (error == ERROR_SUCCESS && written == 0) error = ERROR_HANDLE_DISK_FULL;
      if (written > 0 && done == 0 && (error != ERROR_SUCCESS || written < bytes.size())) {
        // Appended at the end: the entry begins where this part does.
        LARGE_INTEGER at{};
        LARGE_INTEGER position{};
        if (SetFilePointerEx(file_.get(), at, &position, FILE_CURRENT)) {
          start = position.QuadPart - static_cast<LONGLONG>(written);
        }
      }
      done += written;
      if (error != ERROR_SUCCESS) {
        if (done > 0) CutBack(start, done);
        return Failure(error);
      }
    }
    return IoResult::Ok();
  }

 private:
  // Cuts the file back to `start`, where the `written` bytes of an entry
  // began, while nothing of another writer follows them. The handle may
  // only append; the cut goes through one with the right to write, opened
  // on the very file.
  void CutBack(LONGLONG start, size_t written) const {
    LARGE_INTEGER size{};
    if (start < 0 || !GetFileSizeEx(file_.get(), &size) ||
        size.QuadPart != start + static_cast<LONGLONG>(written)) {
      return;
    }
    FileHandle cut(ReOpenFile(file_.get(), GENERIC_WRITE, kShareAll, 0));
    if (!cut.valid()) return;  // what stays is the failure reported anyway
    LARGE_INTEGER at{};
    at.QuadPart = start;
    if (SetFilePointerEx(cut.get(), at, nullptr, FILE_BEGIN)) SetEndOfFile(cut.get());
  }

  FileHandle file_;
  std::shared_ptr<WindowsAppendCall> append_;
};

}  // namespace

HANDLE OpenForAttributes(const std::wstring& path) {
  return CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

IoResult OpenForReading(const std::string& path, std::unique_ptr<InputFile>* file,
                        ReadFor purpose) {
  FileHandle handle(CreateFileW(SystemPath(path).c_str(), GENERIC_READ, kShareAll, nullptr,
                                OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!handle.valid()) return LastFailure();
  // Only disk files: a pipe or a device named like the file is refused.
  if (GetFileType(handle.get()) != FILE_TYPE_DISK) return Failure(ERROR_ACCESS_DENIED);
  // What a replacement of it will look for under its name.
  std::shared_ptr<WindowsOrigin> origin;
  BY_HANDLE_FILE_INFORMATION info;
  std::wstring where;
  if (GetFileInformationByHandle(handle.get(), &info) && FinalPath(handle.get(), &where)) {
    origin = std::make_shared<WindowsOrigin>(where, info);
    if (purpose == ReadFor::Rewrite) {
      origin->keepsText = true;
      try {
        origin->text.reserve(static_cast<size_t>(std::min<uint64_t>(origin->size, kTextReserved)));
      } catch (const std::bad_alloc&) {
        // The text grows as it is read, or the read fails for want of memory.
      }
    }
  }
  *file = std::make_unique<WindowsInputFile>(handle.Release(), std::move(origin));
  return IoResult::Ok();
}

IoResult OpenForAppending(const std::string& path, std::unique_ptr<AppendFile>* file,
                          std::shared_ptr<WindowsAppendCall> append) {
  const HANDLE handle = CreateFileW(SystemPath(path).c_str(), FILE_APPEND_DATA, kShareAll, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LastFailure();
  *file = std::make_unique<WindowsAppendFile>(handle, std::move(append));
  return IoResult::Ok();
}

IoResult CheckCreateAt(const std::string& path) {
  const std::wstring p = SystemPath(path);
  const DWORD own = GetFileAttributesW(p.c_str());
  // Nothing there: the write creates the file, or says what keeps it from it.
  if (own == INVALID_FILE_ATTRIBUTES) return IoResult::Ok();
  DWORD attributes = own;
  // A link stands for what it leads to, as in a listing: either hidden or
  // system takes it out of service.
  if ((own & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    FileHandle target(OpenForAttributes(p));
    BY_HANDLE_FILE_INFORMATION info;
    if (target.valid() && GetFileInformationByHandle(target.get(), &info)) {
      attributes |= info.dwFileAttributes;
    }
  }
  if ((attributes & kConcealed) != 0) return Failure(ERROR_ACCESS_DENIED);
  return IoResult::Ok();
}

}  // namespace win

unsigned long WindowsAppendCall::Write(void* file, const char* bytes, unsigned long size,
                                       unsigned long* written) {
  DWORD taken = 0;
  const BOOL ok = WriteFile(file, bytes, size, &taken, nullptr);
  const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
  *written = taken;
  return ok ? ERROR_SUCCESS : static_cast<unsigned long>(win::CodeOf(error));
}

}  // namespace tagmend
