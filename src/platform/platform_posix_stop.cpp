// Stopping a POSIX run: SIGINT, SIGTERM and SIGHUP remove the temporary
// files the run is writing and the run lock's file, then end the process as
// the signal would have
// ended it; the lease signal, and the signals that would end a run in the
// middle of a file (a closed pipe, a file size limit), are taken here too.
#if defined(__linux__) && !defined(_GNU_SOURCE)
#define _GNU_SOURCE 1  // renameat2
#endif
#include <stdio.h>

#include <atomic>
#include <cstring>
#include <string>

#include "platform/platform_posix_internal.h"

namespace tagmend::posix {
namespace {

// The temporary files being written, for the handler of the stopping
// signals. A signal handler can reach nothing but process-wide statics, so
// this one piece of state cannot live in the platform object: each slot holds
// the descriptor of the folder a temporary file stands in (kept open while
// the slot is active), the names the file has there (the one it is made
// under and the one it is then given, each with a flag that says it is
// written), the descriptor the run holds the file by, and a flag that says
// whether the slot is in use. A group replacement holds up to
// kMaxTemporaries temporary files at once.
//
// The slots are written while the signals may come: only the run writes
// them, and the handler removes a name only while it holds the very file
// that the slot's descriptor holds (device and inode), so a slot that a
// signal finds half-filled makes the handler remove nothing else. The run
// fills a slot before it sets its flag, writes a name before it sets that
// name's flag, and clears the flag before it fills the slot again. A slot
// is active from just before the creating open; until that open's
// descriptor is stored (a signal that comes while the system makes the
// file is handled before the open returns), the handler removes the file
// under the first name, a random one of the form reserved for this, if it
// is an empty regular file: the one the open made.
//
// Once an exchange has put the slot's file under the name of the file it
// replaces (`home`) and that file under the slot's name, the slot is
// swapped: the handler exchanges the two back, while each name still holds
// what the exchange put there, before it removes the slot's file, so that a
// stopped run leaves the file it had swapped out (and what a writer put in
// it meanwhile) under its own name.
//
// The states of a temporary file's slot (g_temporaries[i]):
// - free: its flag (g_temporaryActive[i]) is clear; the handler does not
//   look at it, whatever it still holds.
// - being made (TakeTemporarySlot): active, `fd` -1, the folder set and,
//   where the file is made under a first name, that name. The handler
//   removes that name only while it holds an empty regular file; a file
//   made without a name has nothing to remove.
// - held (HoldTemporarySlot): `fd` is the descriptor the run holds the file
//   by (the one it writes through, later the one that keeps the lock), and
//   each name is added (NameTemporarySlot) before the file takes it. The
//   handler removes every name that holds the very file `fd` holds.
// - swapped (SwapTemporarySlot): held, with `home` and `swapped` set; the
//   handler first exchanges the two files back, as above.
// - free again (ReleaseTemporarySlot): the file stands in its place or the
//   run removed it.
// The run lock's slot (g_runLock) is either free (g_runLockActive clear)
// or held (HoldRunLockSlot: the lock file's name as its first name, the
// lock's descriptor, never a second name and never swapped), and is free
// again once the lock is let go (ReleaseRunLockSlot).
struct TemporarySlot {
  int folder;
  volatile sig_atomic_t fd;  // -1 until the file is made
  char names[2][kMaxTemporaryName];
  volatile sig_atomic_t named[2];
  char home[kMaxHomeName];
  volatile sig_atomic_t swapped;  // the name whose file an exchange swapped out, or -1
};
TemporarySlot g_temporaries[kMaxTemporaries];
volatile sig_atomic_t g_temporaryActive[kMaxTemporaries] = {};
// The run lock's file, removed as a temporary file is once it is held (the
// lock is let go with the process right after).
TemporarySlot g_runLock;
volatile sig_atomic_t g_runLockActive = 0;

// Removes the file of one active slot under each name it has.
void RemoveSlotFile(const TemporarySlot& slot) {
  const int fd = slot.fd;
  struct stat held;
  if (fd < 0) {
    // Being made: under its first name, empty.
    if (slot.named[0] && ::fstatat(slot.folder, slot.names[0], &held, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(held.st_mode) && held.st_size == 0) {
      ::unlinkat(slot.folder, slot.names[0], 0);
    }
    return;
  }
  if (::fstat(fd, &held) != 0) return;
#if defined(__linux__) && defined(RENAME_EXCHANGE)
  const int swappedName = slot.swapped;
  struct stat home;
  struct stat out;
  if (swappedName >= 0 && swappedName < 2 && slot.named[swappedName] &&
      ::fstatat(slot.folder, slot.home, &home, AT_SYMLINK_NOFOLLOW) == 0 &&
      home.st_ino == held.st_ino && home.st_dev == held.st_dev &&
      ::fstatat(slot.folder, slot.names[swappedName], &out, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISREG(out.st_mode) && out.st_dev == held.st_dev && out.st_ino != held.st_ino) {
    ::renameat2(slot.folder, slot.names[swappedName], slot.folder, slot.home, RENAME_EXCHANGE);
  }
#endif
  for (int n = 0; n < 2; ++n) {
    if (!slot.named[n]) continue;
    struct stat st;
    if (::fstatat(slot.folder, slot.names[n], &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        st.st_ino == held.st_ino && st.st_dev == held.st_dev) {
      ::unlinkat(slot.folder, slot.names[n], 0);
    }
  }
}

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t StopSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : kStopSignals) sigaddset(&set, sig);
  return set;
}

// Removes the half-written temporary file, then ends the process the way the
// signal would have ended it. Only async-signal-safe calls.
void OnStopSignal(int sig) {
  for (int i = 0; i < kMaxTemporaries; ++i) {
    if (g_temporaryActive[i]) RemoveSlotFile(g_temporaries[i]);
  }
  if (g_runLockActive) RemoveSlotFile(g_runLock);
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  ::sigaction(sig, &standard, nullptr);
  sigset_t self;
  sigemptyset(&self);
  sigaddset(&self, sig);
  ::sigprocmask(SIG_UNBLOCK, &self, nullptr);
  ::raise(sig);
  ::_exit(128 + sig);  // only if the signal did not end the process
}

#if TAGMEND_HAVE_LEASES
// A lease break (kLeaseBreakSignal) needs no more than to be taken.
void OnLeaseBreak(int) {}
#endif

}  // namespace

void PrepareSignals() {
  // A closed pipe on standard output is a failed write, not the end of the
  // run, and a file size limit makes a write fail (EFBIG) instead of killing
  // the process in the middle of a file.
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
#if TAGMEND_HAVE_LEASES
  struct sigaction lease {};
  lease.sa_handler = OnLeaseBreak;
  lease.sa_flags = SA_RESTART;
  sigemptyset(&lease.sa_mask);
  ::sigaction(kLeaseBreakSignal, &lease, nullptr);
#endif
  for (const int sig : kStopSignals) {
    struct sigaction previous {};
    if (::sigaction(sig, nullptr, &previous) != 0) continue;
    // A signal ignored by whoever started the run (nohup, a background job
    // of a shell without job control) stays ignored.
    if ((previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    action.sa_mask = StopSignalSet();
    ::sigaction(sig, &action, nullptr);
  }
}

StopSignalsBlocked::StopSignalsBlocked() {
  const sigset_t stop = StopSignalSet();
  ::sigprocmask(SIG_BLOCK, &stop, &previous_);
}

StopSignalsBlocked::~StopSignalsBlocked() {
  ::sigprocmask(SIG_SETMASK, &previous_, nullptr);
}

// The run fills a slot before it sets its flag (see g_temporaries).
int TakeTemporarySlot(int folder, const std::string& firstName) {
  int slot = 0;
  while (slot < kMaxTemporaries && g_temporaryActive[slot]) ++slot;
  if (slot == kMaxTemporaries) return -1;
  TemporarySlot& s = g_temporaries[slot];
  s.folder = folder;
  s.fd = -1;
  s.named[0] = s.named[1] = 0;
  s.swapped = -1;
  if (!firstName.empty()) NameTemporarySlot(slot, 0, firstName);
  g_temporaryActive[slot] = 1;
  return slot;
}

void NameTemporarySlot(int slot, int n, const std::string& name) {
  if (slot < 0 || name.size() >= kMaxTemporaryName) return;
  TemporarySlot& s = g_temporaries[slot];
  std::memcpy(s.names[n], name.c_str(), name.size() + 1);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  s.named[n] = 1;
}

void SwapTemporarySlot(int slot, int n, const std::string& home) {
  if (slot < 0 || home.size() >= kMaxHomeName) return;
  TemporarySlot& s = g_temporaries[slot];
  std::memcpy(s.home, home.c_str(), home.size() + 1);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  s.swapped = n;
}

void HoldTemporarySlot(int slot, int fd) {
  g_temporaries[slot].fd = fd;
}

void ReleaseTemporarySlot(int slot) {
  g_temporaryActive[slot] = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

void HoldRunLockSlot(int folder, const char* name, int fd) {
  const size_t size = std::strlen(name);
  if (size >= kMaxTemporaryName) return;
  g_runLock.folder = folder;
  g_runLock.fd = fd;
  std::memcpy(g_runLock.names[0], name, size + 1);
  g_runLock.named[0] = 1;
  g_runLock.named[1] = 0;
  g_runLock.swapped = -1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  g_runLockActive = 1;
}

void ReleaseRunLockSlot() {
  g_runLockActive = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

}  // namespace tagmend::posix
