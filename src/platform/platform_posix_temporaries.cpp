// The POSIX platform's temporary files: each replacement writes its new
// text to a file of its own beside the original, made exclusively, locked
// from the moment it has a name and named after its inode and the
// fingerprint of its text, so that a later run can tell a leftover of a
// killed run, and what it holds, from a file of a run at work.
#if defined(__linux__) && !defined(_GNU_SOURCE)
#define _GNU_SOURCE 1  // renameat2, O_TMPFILE, AT_EMPTY_PATH
#endif
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/platform_posix_internal.h"

namespace tagmend::posix {
namespace {

bool AllOf(const std::string& text, size_t from, size_t count, const char* allowed) {
  if (text.size() < from + count) return false;
  return text.find_first_not_of(allowed, from) >= from + count;
}

constexpr char kDigitChars[] = "0123456789";
constexpr char kAlnumChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// Gives the file at `from` the name `to` in the same folder, never in the
// place of a file that has that name already (EEXIST then): a rename that
// refuses to replace (Linux), else a hard link and the old name removed,
// else (a file system without either) a rename once the name is seen free.
// 0 or the errno of the failure; *both is set when the file has kept the
// old name beside the new one.
int NameExclusively(int folder, const char* from, const char* to, bool* both) {
  *both = false;
#if defined(__linux__) && defined(RENAME_NOREPLACE)
  if (::renameat2(folder, from, folder, to, RENAME_NOREPLACE) == 0) return 0;
  if (!Unsupported(errno)) return errno;
#endif
  if (::linkat(folder, from, folder, to, 0) == 0) {
    if (::unlinkat(folder, from, 0) == 0) return 0;
    *both = true;
    return errno;
  }
  if (errno != EPERM && errno != EMLINK && !Unsupported(errno)) return errno;
  struct stat st;
  if (::fstatat(folder, to, &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  if (errno != ENOENT) return errno;
  return ::renameat(folder, from, folder, to) == 0 ? 0 : errno;
}

std::string RandomPart(uint64_t* state, size_t length) {
  // xorshift64*: the names need only be hard to guess ahead of a run and
  // unlikely to meet.
  std::string part(length, 'X');
  for (size_t i = 0; i < length; i += 6) {
    uint64_t x = *state;
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    *state = x;
    uint64_t value = x * 2685821657736338717u;
    for (size_t j = i; j < std::min(length, i + 6); ++j) {
      part[j] = kAlnumChars[value % 62];
      value /= 62;
    }
  }
  return part;
}

std::string FingerprintOf(const std::string& text) {
  TextFingerprint fingerprint;
  fingerprint.Add(text.data(), text.size());
  return fingerprint.Text();
}

}  // namespace

#if defined(__linux__) && defined(O_TMPFILE)
int LinkUnnamed(int fd, int folder, const char* name) {
  // By the descriptor itself (which the system allows root, and newer
  // systems the file's maker), else through the process's own view of it
  // in /proc.
  if (::linkat(fd, "", folder, name, AT_EMPTY_PATH) == 0) return 0;
  if (errno != ENOENT) return errno;
  const std::string own = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, own.c_str(), folder, name, AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}
#endif

void TextFingerprint::Add(const char* bytes, size_t size) {
  length_ += size;
  const auto* b = reinterpret_cast<const unsigned char*>(bytes);
  size_t i = 0;
  while (carried_ > 0 && i < size) Carry(b[i++]);
  for (; i + 8 <= size; i += 8) {
    uint64_t word = 0;
    for (int k = 7; k >= 0; --k) word = word << 8 | b[i + static_cast<size_t>(k)];
    Mix(word);
  }
  while (i < size) Carry(b[i++]);
}

std::string TextFingerprint::Text() const {
  uint64_t hash = hash_;
  if (carried_ > 0) hash = Mixed(hash, carry_);
  hash ^= length_;
  hash ^= hash >> 30;
  hash *= 0xbf58476d1ce4e5b9u;
  hash ^= hash >> 27;
  hash *= 0x94d049bb133111ebu;
  hash ^= hash >> 31;
  static const char kHex[] = "0123456789abcdef";
  std::string text(kFingerprintDigits, '0');
  for (size_t i = kFingerprintDigits; i-- > 0; hash >>= 4) text[i] = kHex[hash & 15];
  return text;
}

uint64_t TextFingerprint::Mixed(uint64_t hash, uint64_t word) {
  const uint64_t product = (hash ^ word) * 0x9e3779b97f4a7c15u;
  return product << 29 | product >> 35;
}

void TextFingerprint::Carry(unsigned char byte) {
  carry_ |= static_cast<uint64_t>(byte) << (8 * carried_);
  if (++carried_ == 8) {
    Mix(carry_);
    carry_ = 0;
    carried_ = 0;
  }
}

TemporaryName ParseTemporaryName(const std::string& name) {
  TemporaryName parsed;
  const size_t prefix = std::strlen(kTemporaryPrefix);
  if (name.compare(0, prefix, kTemporaryPrefix) != 0) return parsed;
  const size_t provisional = std::strlen(kProvisionalPrefix);
  if (name.compare(0, provisional, kProvisionalPrefix) == 0) {
    if (name.size() == provisional + kProvisionalRandom &&
        AllOf(name, provisional, kProvisionalRandom, kAlnumChars)) {
      parsed.form = TemporaryName::Form::Provisional;
    }
    return parsed;
  }
  const size_t own = std::strlen(kOwnNamePrefix);
  if (name.compare(0, own, kOwnNamePrefix) == 0) {
    const size_t dash = name.find('-', own);
    const size_t digits = dash == std::string::npos ? 0 : dash - own;
    if (digits == 0 || digits > 20 || name[own] == '0' || !AllOf(name, own, digits, kDigitChars) ||
        name.size() != dash + 1 + kFingerprintDigits ||
        !AllOf(name, dash + 1, kFingerprintDigits, "0123456789abcdef")) {
      return parsed;
    }
    errno = 0;
    const unsigned long long inode = std::strtoull(name.c_str() + own, nullptr, 10);
    if (errno != 0) return parsed;
    parsed.form = TemporaryName::Form::Own;
    parsed.inode = inode;
    parsed.fingerprint = name.substr(dash + 1);
    return parsed;
  }
  // An earlier version's: the process id (no leading zero), "-" and six
  // letters and digits.
  const size_t dash = name.find('-', prefix);
  const size_t digits = dash == std::string::npos ? 0 : dash - prefix;
  if (digits > 0 && digits <= 10 && name[prefix] != '0' &&
      AllOf(name, prefix, digits, kDigitChars) && name.size() == dash + 7 &&
      AllOf(name, dash + 1, 6, kAlnumChars)) {
    parsed.form = TemporaryName::Form::EarlierVersion;
  }
  return parsed;
}

uint64_t FirstRandomState() {
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  return (static_cast<uint64_t>(now.tv_nsec) << 20 ^ static_cast<uint64_t>(now.tv_sec) ^
          static_cast<uint64_t>(::getpid()) << 40) |
         1u;
}

bool TemporaryFile::Create(const FolderRef& folder, mode_t mode, const std::string& contents,
                           TemporaryLedger* ledger) {
  folder_ = folder;
  ledger_ = ledger;
  const std::string fingerprint = FingerprintOf(contents);
  int err = EEXIST;
  bool unnamed = true;
  for (int attempt = 0; attempt < 100; ++attempt) {
    names_[0].clear();
    names_[1].clear();
    // Nothing of an earlier try's file: the removal of this try's first
    // name must not take the file it holds for another one.
    device_ = 0;
    inode_ = 0;
    err = unnamed ? CreateUnnamed(mode, fingerprint) : CreateNamed(mode, fingerprint);
    if (err == 0) return true;
    if (err == EOPNOTSUPP) {
      unnamed = false;  // the system or the file system cannot: the other way
      continue;
    }
    // EEXIST: a leftover has the name; ENOENT: a sweep took a first name
    // away. Another file is made.
    if (err != EEXIST && err != ENOENT) break;
  }
  errno = err;
  return false;
}

bool TemporaryFile::Close() {
  if (fd_ < 0) return true;
  const int fd = fd_;
  fd_ = -1;
  if (lock_ < 0) {
    lock_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (lock_ < 0) {
      lock_ = fd;  // no descriptor to spare: this one holds the lock
      return true;
    }
    if (slot_ >= 0) HoldTemporarySlot(slot_, lock_);
  }
  return ::close(fd) == 0;
}

void TemporaryFile::SwappedOut(const std::string& home) {
  for (int n = 0; n < 2; ++n) {
    if (holds_[n] && names_[n] == name_ && slot_ >= 0) SwapTemporarySlot(slot_, n, home);
  }
}

void TemporaryFile::Renamed() {
  holds_[0] = holds_[1] = false;
  Release();
  CloseAll();
}

void TemporaryFile::Discard() {
  for (int n = 0; n < 2; ++n) {
    if (!holds_[n]) continue;
    holds_[n] = false;
    const int err = RemoveOwn(names_[n]);
    if (err != 0 && ledger_ != nullptr) {
      TemporaryNote note;
      note.kind = TemporaryNote::Kind::NotRemoved;
      note.name = folder_->At(names_[n]);
      note.code = PosixDosCode(err, note.name);
      ledger_->unremoved.push_back(std::move(note));
    }
  }
  Release();
  CloseAll();
}

// Where Linux makes a file without a name (O_TMPFILE): made, locked and
// then linked under its own name, so that a kill before the link leaves
// nothing and the file is locked from the moment it has a name. 0, an
// errno, or EOPNOTSUPP where this way is not to be had.
int TemporaryFile::CreateUnnamed(mode_t mode, const std::string& fingerprint) {
#if defined(__linux__) && defined(O_TMPFILE)
  if (!TakeSlot()) return EMFILE;
  const int fd = ::openat(folder_->fd(), ".", O_TMPFILE | O_RDWR | kOpenFlags, mode);
  if (fd < 0) {
    const int err = errno;
    Release();
    // Without O_TMPFILE in the kernel the open takes a folder (EISDIR).
    return err == EOPNOTSUPP || err == EISDIR || err == EINVAL ? EOPNOTSUPP : err;
  }
  fd_ = fd;
  HoldTemporarySlot(slot_, fd);
  ::flock(fd, LOCK_EX | LOCK_NB);  // nobody else can reach it yet
  const int err = NameAfterInode(fingerprint);
  if (err != 0) {
    Discard();
    return err;
  }
  const int linked = LinkUnnamed(fd, folder_->fd(), names_[1].c_str());
  if (linked == 0) {
    holds_[1] = true;
    name_ = names_[1];
    return 0;
  }
  Discard();
  return linked == ENOENT || linked == EPERM || linked == EOPNOTSUPP ? EOPNOTSUPP : linked;
#else
  (void)mode;
  (void)fingerprint;
  return EOPNOTSUPP;
#endif
}

// Elsewhere: made exclusively under a first name, locked, and renamed to
// its own. 0 or an errno.
int TemporaryFile::CreateNamed(mode_t mode, const std::string& fingerprint) {
  names_[0] = kProvisionalPrefix + RandomPart(&ledger_->random, kProvisionalRandom);
  name_ = names_[0];
  if (!TakeSlot()) return EMFILE;
  const int fd =
      ::openat(folder_->fd(), name_.c_str(), O_RDWR | O_CREAT | O_EXCL | kOpenFlags, mode);
  if (fd < 0) {
    const int err = errno;
    Release();
    return err;
  }
  fd_ = fd;
  HoldTemporarySlot(slot_, fd);
  holds_[0] = true;
  // A sweep that found the file in the moment before holds it now, and
  // removes it: another one is made.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    Discard();
    return EEXIST;
  }
  int err = NameAfterInode(fingerprint);
  if (err == 0) {
    bool both = false;
    err = NameExclusively(folder_->fd(), names_[0].c_str(), names_[1].c_str(), &both);
    if (err == 0 || both) {
      holds_[0] = both;
      holds_[1] = true;
      name_ = names_[1];
    }
  }
  if (err != 0) Discard();
  return err;
}

// The file's own name, from its inode, to the slot before the file takes it.
int TemporaryFile::NameAfterInode(const std::string& fingerprint) {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return errno;
  device_ = st.st_dev;
  inode_ = st.st_ino;
  names_[1] = kOwnNamePrefix + std::to_string(static_cast<unsigned long long>(st.st_ino)) + "-" +
              fingerprint;
  NameSlot(1);
  return 0;
}

// Removes `name` while it holds this file: 0, or the errno of a refusal.
int TemporaryFile::RemoveOwn(const std::string& name) const {
  struct stat st;
  if (::fstatat(folder_->fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
  if (inode_ != 0 && (st.st_ino != inode_ || st.st_dev != device_)) return 0;
  if (::unlinkat(folder_->fd(), name.c_str(), 0) == 0 || errno == ENOENT) return 0;
  return errno;
}

// A free slot of the handler's, filled with the provisional name.
bool TemporaryFile::TakeSlot() {
  slot_ = TakeTemporarySlot(folder_->fd(), names_[0]);
  return slot_ >= 0;
}

void TemporaryFile::NameSlot(int n) {
  NameTemporarySlot(slot_, n, names_[n]);
}

void TemporaryFile::Release() {
  if (slot_ >= 0) ReleaseTemporarySlot(slot_);
  slot_ = -1;
}

void TemporaryFile::CloseAll() {
  if (fd_ >= 0) ::close(fd_);
  if (lock_ >= 0) ::close(lock_);
  fd_ = lock_ = -1;
}

}  // namespace tagmend::posix
