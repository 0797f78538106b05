// The Platform on Linux, the BSDs, macOS and other POSIX systems.
#include <dirent.h>
#include <fcntl.h>
#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/platform.h"

namespace tagmend {
namespace {

// DOS paths use backslashes; the system call wants slashes.
std::string SystemPath(const std::string& path) {
  std::string out = path;
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

std::string ParentOf(const std::string& systemPath) {
  const size_t cut = systemPath.find_last_of('/');
  if (cut == std::string::npos) return ".";
  if (cut == 0) return "/";
  return systemPath.substr(0, cut);
}

bool IsDirectory(const std::string& systemPath) {
  struct stat st;
  return ::stat(systemPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int DosCodeFor(int err, const std::string& systemPath) {
  switch (err) {
    case ENOENT:
      return IsDirectory(ParentOf(systemPath)) ? kDosFileNotFound : kDosPathNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
      return kDosPathNotFound;
    case EMFILE:
    case ENFILE:
      return kDosTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
      return kDosAccessDenied;
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
      return kDosDiskFull;
    default:
      return kDosOther;
  }
}

// The DOS code and the system's own reason for a failed call on a path.
IoResult Failure(const std::string& systemPath, int err) {
  return IoResult::Fail(DosCodeFor(err, systemPath), std::strerror(err));
}

IoResult WriteAll(int fd, const std::string& bytes, const std::string& systemPath) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Failure(systemPath, errno);
    }
    done += static_cast<size_t>(n);
  }
  return IoResult::Ok();
}

class PosixAppendFile : public AppendFile {
 public:
  PosixAppendFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixAppendFile() override { ::close(fd_); }
  // One write per call, so lines of two runs sharing a log never interleave.
  IoResult Append(const std::string& bytes) override {
    for (;;) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Failure(path_, errno);
      if (static_cast<size_t>(n) == bytes.size()) return IoResult::Ok();
      // A short write (a full disk): hand the rest on as a further write.
      return WriteAll(fd_, bytes.substr(static_cast<size_t>(n)), path_);
    }
  }

 private:
  int fd_;
  std::string path_;
};

class PosixInputFile : public InputFile {
 public:
  PosixInputFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixInputFile() override { ::close(fd_); }
  IoResult Read(char* buffer, size_t capacity, size_t* got) override {
    *got = 0;
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, capacity);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Failure(path_, errno);
      *got = static_cast<size_t>(n);
      return IoResult::Ok();
    }
  }

 private:
  int fd_;
  std::string path_;
};

class PosixPlatform : public Platform {
 public:
  PosixPlatform(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) arguments_.emplace_back(argv[i]);
    std::setlocale(LC_CTYPE, "");
    const char* codeset = nl_langinfo(CODESET);
    std::string upper = codeset ? codeset : "";
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    utf8_ = upper == "UTF-8" || upper == "UTF8";
  }

  std::vector<std::string> Arguments() override { return arguments_; }
  bool LocaleIsUtf8() override { return utf8_; }
  std::string GetEnv(const std::string& name) override {
    const char* value = std::getenv(name.c_str());
    return value ? value : "";
  }
  bool StdoutIsTerminal() override { return ::isatty(STDOUT_FILENO) == 1; }
  bool StderrIsTerminal() override { return ::isatty(STDERR_FILENO) == 1; }
  bool WriteStdout(const std::string& bytes) override {
    return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size();
  }
  void WriteStderr(const std::string& bytes) override {
    std::fflush(stdout);
    std::fwrite(bytes.data(), 1, bytes.size(), stderr);
    std::fflush(stderr);
  }
  bool FlushStdout() override { return std::fflush(stdout) == 0; }

  LocalTime Now() override {
    struct timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    LocalTime t = ToLocalTime(FileTime{static_cast<int64_t>(ts.tv_sec), 0});
    t.hundredths = static_cast<int>(ts.tv_nsec / 10000000);
    return t;
  }

  LocalTime ToLocalTime(const FileTime& ft) override {
    const time_t seconds = static_cast<time_t>(ft.seconds);
    struct tm tm;
    LocalTime t;
    if (::localtime_r(&seconds, &tm) == nullptr) return t;
    t.year = tm.tm_year + 1900;
    t.month = tm.tm_mon + 1;
    t.day = tm.tm_mday;
    t.hour = tm.tm_hour;
    t.minute = tm.tm_min;
    t.second = tm.tm_sec > 59 ? 59 : tm.tm_sec;
    return t;
  }

  // readdir's order means nothing; the scan sorts by name.
  bool ListingInSearchOrder() override { return false; }

  IoResult ListDirectory(const std::string& dir, std::vector<DirEntry>* entries) override {
    entries->clear();
    const std::string systemDir = SystemPath(dir);
    DIR* d = ::opendir(systemDir.c_str());
    // A folder that is not there is a path not found, whatever its parent.
    if (d == nullptr && errno == ENOENT)
      return IoResult::Fail(kDosPathNotFound, std::strerror(errno));
    if (d == nullptr) return Failure(systemDir, errno);
    while (struct dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      DirEntry entry;
      entry.name = name;
      struct stat st;
      const std::string full = systemDir + "/" + name;
      if (::stat(full.c_str(), &st) == 0) {
        entry.regular = S_ISREG(st.st_mode);
        entry.folder = S_ISDIR(st.st_mode);
        if (entry.regular) entry.mtime = MtimeOf(st);
      }
      entries->push_back(std::move(entry));
    }
    ::closedir(d);
    return IoResult::Ok();
  }

  IoResult OpenRead(const std::string& path, std::unique_ptr<InputFile>* file) override {
    const std::string p = SystemPath(path);
    // Non-blocking, so that a FIFO named like the file cannot stop the run.
    const int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Failure(p, errno);
    struct stat st;
    if (::fstat(fd, &st) != 0) {
      const IoResult failed = Failure(p, errno);
      ::close(fd);
      return failed;
    }
    if (!S_ISREG(st.st_mode)) {
      ::close(fd);
      return IoResult::Fail(kDosAccessDenied,
                            S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file");
    }
    *file = std::make_unique<PosixInputFile>(fd, p);
    return IoResult::Ok();
  }

  IoResult ReplaceFile(const std::string& path, const std::string& contents,
                       const FileTime* modifiedTime) override {
    std::string target = SystemPath(path);
    struct stat st;
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists) {
      if (S_ISDIR(st.st_mode)) return Failure(target, EISDIR);
      if ((st.st_mode & S_IWUSR) == 0) {
        return IoResult::Fail(kDosAccessDenied, "read-only file");
      }
      // Replace the file a symbolic link points at, not the link.
      struct stat lst;
      if (::lstat(target.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        char* real = ::realpath(target.c_str(), nullptr);
        if (real == nullptr) return Failure(target, errno);
        target = real;
        std::free(real);
      }
    }

    std::string temp = ParentOf(target) + "/.tagmend-XXXXXX";
    const int fd = ::mkstemp(&temp[0]);
    if (fd < 0) return Failure(temp, errno);

    IoResult result = WriteAll(fd, contents, temp);
    if (result.ok() && ::fsync(fd) != 0) result = Failure(temp, errno);
    if (result.ok()) {
      mode_t mode;
      if (exists) {
        mode = st.st_mode & 07777;
      } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
      }
      if (::fchmod(fd, mode) != 0) result = Failure(temp, errno);
    }
    if (result.ok() && exists && ::fchown(fd, st.st_uid, st.st_gid) != 0) {
      // Where the system allows it the file keeps its owner and group (a
      // nightly run as root must not take files from the FidoNet user);
      // where it does not, the new text still matters more.
    }
    if (result.ok() && modifiedTime != nullptr) {
      struct timespec times[2];
      times[0].tv_sec = 0;
      times[0].tv_nsec = UTIME_OMIT;
      times[1].tv_sec = static_cast<time_t>(modifiedTime->seconds);
      times[1].tv_nsec = modifiedTime->nanoseconds;
      if (::futimens(fd, times) != 0) result = Failure(temp, errno);
    }
    if (::close(fd) != 0 && result.ok()) result = Failure(temp, errno);
    if (result.ok() && ::rename(temp.c_str(), target.c_str()) != 0) {
      result = Failure(target, errno);
    }
    if (!result.ok()) {
      ::unlink(temp.c_str());
      return result;
    }
    SyncDirectory(ParentOf(target));
    return IoResult::Ok();
  }

  IoResult OpenAppend(const std::string& path, std::unique_ptr<AppendFile>* file) override {
    const std::string p = SystemPath(path);
    const int fd = ::open(p.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return Failure(p, errno);
    *file = std::make_unique<PosixAppendFile>(fd, p);
    return IoResult::Ok();
  }

  IoResult RemoveStaleTemporaries(const std::string& dir,
                                  std::vector<std::string>* removed) override {
    (void)dir;
    removed->clear();
    return IoResult::Ok();
  }

  StampResult SetModifiedTime(const std::string& path, const FileTime& t) override {
    StampResult result;
    const std::string p = SystemPath(path);
    struct stat st;
    if (::stat(p.c_str(), &st) != 0) {
      result.openError = DosCodeFor(errno, p);
      return result;
    }
    if ((st.st_mode & S_IWUSR) == 0) {
      result.openError = kDosAccessDenied;
      return result;
    }
    const int fd = ::open(p.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
      result.openError = DosCodeFor(errno, p);
      return result;
    }
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(t.seconds);
    times[1].tv_nsec = t.nanoseconds;
    if (::futimens(fd, times) != 0) result.setError = DosCodeFor(errno, p);
    ::close(fd);
    return result;
  }

 private:
  static FileTime MtimeOf(const struct stat& st) {
#if defined(__APPLE__)
    return FileTime{static_cast<int64_t>(st.st_mtimespec.tv_sec),
                    static_cast<int32_t>(st.st_mtimespec.tv_nsec)};
#else
    return FileTime{static_cast<int64_t>(st.st_mtim.tv_sec),
                    static_cast<int32_t>(st.st_mtim.tv_nsec)};
#endif
  }

  static void SyncDirectory(const std::string& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
  }

  std::vector<std::string> arguments_;
  bool utf8_ = false;
};

}  // namespace

std::unique_ptr<Platform> MakeSystemPlatform(int argc, char** argv) {
  return RefuseNulPaths(std::make_unique<PosixPlatform>(argc, argv));
}

}  // namespace tagmend
