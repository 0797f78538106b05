// The POSIX platform's exchange: where the file system has it, the new file
// and the one under the name swap places in one step; the file that came out
// is looked at, and settled once its group is done.
#if defined(__linux__) && !defined(_GNU_SOURCE)
#define _GNU_SOURCE 1  // renameat2
#endif
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/platform_posix_internal.h"

namespace tagmend::posix {

// Whether replacements go by the atomic exchange (where the file system
// has it).
bool Replacer::Exchanges() const {
#if defined(__linux__) && defined(RENAME_EXCHANGE)
  return method_ == SwapMethod::Exchange;
#else
  return false;
#endif
}

// Swaps the new file with the one under the target's name in one step,
// then looks at the file that came out: the file that was read, with its
// text and no other program about to write it, stays out, under the
// temporary name, until Settle; any other is swapped back, untouched,
// before the file read is let go, so a writer that waits for the lease
// goes on with it under its name. *done is false where the system or the
// file system has no such exchange; nothing happened then.
IoResult Replacer::Exchange(Replacement* r, bool* done) {
  *done = false;
#if defined(__linux__) && defined(RENAME_EXCHANGE)
  if (!Exchanges()) return IoResult::Ok();
  TemporaryFile& temp = r->temp;
  const int folder = r->place.folder->fd();
  const char* name = r->place.name.c_str();
  const char* out = temp.name().c_str();
  if (::renameat2(folder, out, folder, name, RENAME_EXCHANGE) != 0) {
    const int err = errno;
    if (Unsupported(err)) return IoResult::Ok();
    *done = true;
    temp.Discard();
    // ENOENT: the name holds nothing any more; it is not brought back.
    return err == ENOENT ? ChangedDuringRun() : Failure(r->shown, err);
  }
  *done = true;
  if (afterExchange_) afterExchange_(temp.path());
  const Found found = LookAt(r, out);
  if (found == Found::TheFileRead) {
    // The file that was read, now under the temporary name, stays there,
    // held, until it is settled: a writer whose open found it under its
    // old name is still to be told from none.
    r->swappedOut = true;
    temp.SwappedOut(r->place.name);
    return IoResult::Ok();
  }
  // Another file came out, or one about to be written: it goes back under
  // its name, the new text goes.
  if (::renameat2(folder, out, folder, name, RENAME_EXCHANGE) == 0 ||
      ::renameat(folder, out, folder, name) == 0) {
    temp.Discard();
    return Refusal(found);
  }
  // It could not be put back: it stays under the temporary name, and the
  // message names that.
  const int err = errno;
  temp.Renamed();
  return IoResult::Fail(PosixDosCode(err, r->shown),
                        std::string(std::strerror(err)) + "; the file found is now " + temp.path());
#else
  (void)r;
  return IoResult::Ok();
#endif
}

// The file an exchange swapped out (r->swappedOut), looked at once more
// after the rest of its group: a writer whose open had looked its name up
// before the exchange, and reached the file only after the look that
// followed it, has broken the lease on it by now, or holds it open for
// writing, so that a new lease cannot be had (a listener that holds opens
// back, as virus scanners do, keeps a writer there); or it has written
// already. No writer: the file goes, and the new one stands. A writer: the
// two are exchanged back while the name still holds the new file, the new
// text goes, and the writer goes on with the file under its name once the
// lease is let go. Ok, the refusal, or the failure of a swap back (the
// file found is named then).
#if defined(__linux__) && defined(RENAME_EXCHANGE)
namespace {

// What the file swapped out (open at `fd`, looked at as `now`) tells once
// its group is done: a writer reached it (its lease broken, or a new lease
// refused as it is open for writing: also by a writer whose open has not
// reached the lease yet, one that a listener of opens holds back), or its
// text is not the one read, or it is the file read, as read. (Only a file
// read with its text is exchanged: one without never looks unchanged.)
Found SettledLook(const Replacement& r, int fd, bool leased, const struct stat& now) {
  bool leasedAgain = false;
  if (leased && (LeaseBroken(fd) || !TakeLease(fd, &leasedAgain).ok())) return Found::InUse;
  if (!LooksUnchanged(now, *r.read) || !HoldsText(fd, r.own->text)) return Found::Changed;
  return Found::TheFileRead;
}

}  // namespace
#endif

IoResult Replacer::Settle(Replacement* r) {
  r->swappedOut = false;
  TemporaryFile& temp = r->temp;
#if defined(__linux__) && defined(RENAME_EXCHANGE)
  const int folder = r->place.folder->fd();
  const char* name = r->place.name.c_str();
  const char* out = temp.name().c_str();
  const bool held = r->found.get() < 0;
  const int fd = held ? r->own->held.get() : r->found.get();
  const bool leased = held ? r->own->leased : r->foundLeased;
  struct stat now;
  if (fd < 0 || ::fstat(fd, &now) != 0) {
    // Nothing held to look at: what stands under the temporary name cannot
    // be proved the file read, so it is not removed; the next run's sweep
    // deals with it.
    temp.Renamed();
    return IoResult::Ok();
  }
  if (!NameHolds(folder, out, now)) {
    // Another program took it away from the temporary name: nothing of
    // this run's is left to remove.
    temp.Renamed();
    return IoResult::Ok();
  }
  const Found found = SettledLook(*r, fd, leased, now);
  const StopSignalsBlocked blocked;  // no handler between a look and what follows it
  if (found == Found::TheFileRead) {
    ::unlinkat(folder, out, 0);
    temp.Renamed();
    return IoResult::Ok();
  }
  struct stat home;
  const bool holdsNew = ::fstatat(folder, name, &home, AT_SYMLINK_NOFOLLOW) == 0 && temp.Is(home);
  if (holdsNew && (::renameat2(folder, out, folder, name, RENAME_EXCHANGE) == 0 ||
                   ::renameat(folder, out, folder, name) == 0)) {
    temp.Discard();
    return Refusal(found);
  }
  // The name holds another file by now, or the swap back failed: the file
  // that was read stays under the temporary name, and the message names it.
  const std::string why = holdsNew ? std::strerror(errno) : "another file took its name";
  temp.Renamed();
  IoResult failed = Refusal(found);
  failed.reason = why + "; the file found is now " + temp.path();
  return failed;
#else
  (void)r;
  temp.Renamed();
  return IoResult::Ok();
#endif
}

}  // namespace tagmend::posix
