/*
 * Wraps another platform::FileSystem and the files it opens, so that tests can make chosen calls
 * fail and can see how the code under test used the disk. Each kind of call has a counter and an
 * armed target, and Hit compares them so that the armed call fails once, with the platform's last
 * error set. FaultFile sits between the caller and the base file: reads, writes, flushes and
 * direct copies ask the owning FaultFileSystem first, and successful writes and flushes report
 * their system path to it. The owner keeps the unflushed paths under orderLock, and Move and
 * Delete consult that set to log moves of files with unflushed writes.
 */
#include "tests/support/FaultFileSystem.h"

#include <utility>

#include "platform/Errors.h"
#include "platform/Paths.h"

namespace testsupport {

using namespace platform;

namespace {

// Counts one call of a kind and tells whether it is the one chosen to fail.
bool Hit(std::atomic<int>& calls, const std::atomic<int>& failAt) {
  // Counts the call even when no fault is armed, so a later Arm measures from the true total.
  const int number = ++calls;
  const int target = failAt.load();
  // Only the call whose number equals the target fails. Later calls pass again, so an armed fault
  // fires once, and a target of 0 never fires.
  return target != 0 && number == target;
}

// Arms a fault for the n-th call of a kind from now on.
void Arm(const std::atomic<int>& calls, std::atomic<int>& failAt, int n) {
  // Targets are absolute call numbers. Example: after 3 writes, FailNthWrite(2) sets failWrite to
  // 5, so the 4th write passes and the 5th fails; n of 0 or less disarms.
  failAt = n > 0 ? calls.load() + n : 0;
}

// Sets the platform's last error so the caller sees a real error code, and returns false so each
// fault fits in one return statement.
bool Fail(uint32_t code) {
  SetLastError(code);
  return false;
}

// A file of the base file system whose writes and flushes are first put to
// the fault file system.
class FaultFile : public File {
 public:
  // watched is decided once at open, so a WatchReads call made later does not affect files already
  // open.
  FaultFile(std::unique_ptr<File> base, FaultFileSystem& owner, std::string path, bool watched)
      : base(std::move(base)), owner(owner), path(std::move(path)), watched(watched) {}

  bool Read(void* buffer, uint32_t size, uint32_t* got) override {
    // A refused read reports zero bytes, so the caller is not left with a stale count.
    if (!owner.AllowRead()) {
      *got = 0;
      return false;
    }
    const bool ok = base->Read(buffer, size, got);
    // Only bytes that were read from a watched path are counted; failed reads add nothing.
    if (ok && watched) owner.CountWatchedBytes(*got);
    return ok;
  }
  bool Write(const void* buffer, uint32_t size) override {
    // The fault check and the space reservation come before the base write, so a refused write
    // leaves the file untouched.
    if (!owner.AllowWrite(size) || !base->Write(buffer, size)) return false;
    // Recorded only after the base write succeeded, keyed by system path.
    owner.NoteWritten(path);
    return true;
  }
  bool Seek(uint64_t position) override { return base->Seek(position); }
  uint64_t Tell() const override { return base->Tell(); }
  bool Length(uint64_t* length) override { return base->Length(length); }
  bool Truncate() override { return base->Truncate(); }
  bool Flush() override {
    // The unflushed set is keyed by path, not handle, so a flush on any handle of the file clears
    // it.
    if (!owner.AllowFlush() || !base->Flush()) return false;
    owner.NoteFlushed(path);
    return true;
  }
  void StartFlush() override { base->StartFlush(); }
  bool CopyRangeDirect(File& from, uint64_t fromOffset, uint64_t length, uint64_t* copied) override {
    *copied = 0;
    // A refused direct copy returns true with *copied at 0, as a system without direct copy would,
    // which leaves the whole range to the caller.
    if (!owner.AllowDirectCopy()) return true;
    // The whole length is reserved up front, and the copy counts as one write for FailNthWrite.
    if (!owner.AllowWrite(length)) return false;
    // The base file system is handed its own file, so a FaultFile source is unwrapped to its base
    // file first.
    auto* faulty = dynamic_cast<FaultFile*>(&from);
    const bool ok = base->CopyRangeDirect(faulty ? *faulty->base : from, fromOffset, length, copied);
    // Counted whether or not the base call succeeded, using whatever it reports as copied.
    owner.CountDirectBytes(*copied);
    if (*copied > 0) owner.NoteWritten(path);
    // What the system did not copy is written by CopyRange, which asks for its
    // room again.
    if (*copied < length) owner.ReturnSpace(length - *copied);
    return ok;
  }

 private:
  std::unique_ptr<File> base;
  FaultFileSystem& owner;
  const std::string path;  // system form
  const bool watched;
};

}  // namespace

FaultFileSystem::FaultFileSystem(FileSystem& base) : base(base) {}

void FaultFileSystem::FailNthMove(int n) { Arm(moves, failMove, n); }
void FaultFileSystem::FailNthRead(int n) { Arm(reads, failRead, n); }
void FaultFileSystem::FailNthWrite(int n) { Arm(writes, failWrite, n); }
void FaultFileSystem::FailNthFlush(int n) { Arm(flushes, failFlush, n); }
void FaultFileSystem::FailNthOpen(int n) { Arm(opens, failOpen, n); }
void FaultFileSystem::FailNthDelete(int n) { Arm(deletes, failDelete, n); }
void FaultFileSystem::SetFreeSpace(uint64_t bytes) { freeSpace = bytes; }
void FaultFileSystem::RefuseDirectCopies(bool refuse) { refuseDirect = refuse; }

bool FaultFileSystem::AllowDirectCopy() {
  // Counted before the refusal check, so DirectCopyCalls includes refused copies.
  ++directCopies;
  return !refuseDirect.load();
}

void FaultFileSystem::ClearFaults() {
  // Only the armed faults and limits are reset. Call counters, direct-copy totals, the notes
  // setting, the watched path and the move log stay as they are.
  failMove = failRead = failWrite = failFlush = failOpen = failDelete = 0;
  freeSpace = UINT64_MAX;
  refuseDirect = false;
}

bool FaultFileSystem::AllowWrite(uint64_t size) {
  // The write counter advances even when the space check below then refuses the write.
  if (Hit(writes, failWrite)) return Fail(kErrorGenFailure);
  uint64_t free = freeSpace.load();
  // Compare-exchange loop: when another thread changed freeSpace, free is reloaded and the checks
  // run again, so concurrent writers never take more than is left. Example: with 100 free, a
  // 60-byte write leaves 40, and a following 50-byte write fails with kErrorDiskFull and changes
  // nothing.
  do {
    // UINT64_MAX means no limit and is never decremented; it is checked inside the loop because
    // another thread may set it meanwhile.
    if (free == UINT64_MAX) return true;
    if (size > free) return Fail(kErrorDiskFull);
  } while (!freeSpace.compare_exchange_weak(free, free - size));
  return true;
}

void FaultFileSystem::ReturnSpace(uint64_t size) {
  uint64_t free = freeSpace.load();
  do {
    // Nothing is given back while there is no limit, so the UINT64_MAX setting is never turned
    // into a finite sum.
    if (free == UINT64_MAX) return;
  } while (!freeSpace.compare_exchange_weak(free, free + size));
}

void FaultFileSystem::RefuseNotes(bool refuse) { refuseNotes = refuse; }

void FaultFileSystem::WatchReads(const std::string& path) {
  // Stored in system form so that any spelling of the same path matches at Open.
  watched = NativePath(path);
  watchedBytes = 0;
}

bool FaultFileSystem::AllowRead() { return Hit(reads, failRead) ? Fail(kErrorGenFailure) : true; }

bool FaultFileSystem::AllowFlush() {
  return Hit(flushes, failFlush) ? Fail(kErrorGenFailure) : true;
}

std::unique_ptr<File> FaultFileSystem::Open(const std::string& path, OpenMode mode) {
  // A failed open sets kErrorSharingViolation and never reaches the base file system.
  if (Hit(opens, failOpen)) {
    SetLastError(kErrorSharingViolation);
    return nullptr;
  }
  std::unique_ptr<File> file = base.Open(path, mode);
  if (!file) return nullptr;
  // Counted only after the base open succeeded.
  if (mode != OpenMode::Read && mode != OpenMode::ReadWrite) ++creatingOpens;
  return std::make_unique<FaultFile>(std::move(file), *this, NativePath(path),
                                     !watched.empty() && NativePath(path) == watched);
}

std::unique_ptr<File> FaultFileSystem::CreateWithNote(const std::string& path, const std::string& note) {
  // With notes refused, the call goes to platform::FileSystem's own implementation rather than to
  // base, and this override's open fault and creating-open counter are not applied here.
  if (refuseNotes) return FileSystem::CreateWithNote(path, note);
  if (Hit(opens, failOpen)) {
    SetLastError(kErrorSharingViolation);
    return nullptr;
  }
  std::unique_ptr<File> file = base.CreateWithNote(path, note);
  if (!file) return nullptr;
  ++creatingOpens;
  return std::make_unique<FaultFile>(std::move(file), *this, NativePath(path),
                                     !watched.empty() && NativePath(path) == watched);
}

bool FaultFileSystem::ReadNote(const std::string& path, std::string* note) {
  return refuseNotes ? FileSystem::ReadNote(path, note) : base.ReadNote(path, note);
}

bool FaultFileSystem::Stat(const std::string& path, FileInfo* info) { return base.Stat(path, info); }

bool FaultFileSystem::SetReadOnly(const std::string& path, bool readOnly) {
  return base.SetReadOnly(path, readOnly);
}

bool FaultFileSystem::SetLastWriteTime(const std::string& path, FileTime time) {
  return base.SetLastWriteTime(path, time);
}

bool FaultFileSystem::Move(const std::string& from, const std::string& to, bool replace) {
  // The fault fires before the base move, so a failed move leaves both paths as they were.
  if (Hit(moves, failMove)) return Fail(kErrorAccessDenied);
  if (!base.Move(from, to, replace)) return false;
  platform::CMutexLock hold(orderLock);
  // Only a move that succeeded is checked. from is logged as the caller spelled it, while the set
  // is searched in system form, and the destination is not added to the set.
  if (unflushed.erase(NativePath(from)) > 0) movedBeforeFlush.push_back(from);
  return true;
}

void FaultFileSystem::NoteWritten(const std::string& path) {
  platform::CMutexLock hold(orderLock);
  unflushed.insert(path);
}

void FaultFileSystem::NoteFlushed(const std::string& path) {
  platform::CMutexLock hold(orderLock);
  unflushed.erase(path);
}

std::vector<std::string> FaultFileSystem::MovedBeforeFlush() const {
  platform::CMutexLock hold(orderLock);
  // Returns a copy taken under the lock, so the caller can read it while other threads keep
  // writing.
  return movedBeforeFlush;
}

// A copy writes the source's length: it needs that much free space.
bool FaultFileSystem::Copy(const std::string& from, const std::string& to, bool failIfExists) {
  // Reserves the source's full length before copying. With no limit, it goes straight to base.
  // Copy is not counted as a write, so FailNthWrite does not affect it.
  if (freeSpace.load() != UINT64_MAX) {
    FileInfo source;
    // A source that cannot be stat'ed fails the copy with the base's error.
    if (!base.Stat(from, &source)) return false;
    uint64_t free = freeSpace.load();
    do {
      if (source.length > free) return Fail(kErrorDiskFull);
    } while (!freeSpace.compare_exchange_weak(free, free - source.length));
  }
  return base.Copy(from, to, failIfExists);
}

bool FaultFileSystem::Delete(const std::string& path) {
  if (Hit(deletes, failDelete)) return Fail(kErrorAccessDenied);
  if (!base.Delete(path)) return false;
  platform::CMutexLock hold(orderLock);
  // A deleted path leaves the unflushed set, so a later file at the same path starts with no
  // unflushed writes.
  unflushed.erase(NativePath(path));
  return true;
}

bool FaultFileSystem::CreateFolder(const std::string& path) { return base.CreateFolder(path); }
bool FaultFileSystem::RemoveFolder(const std::string& path) { return base.RemoveFolder(path); }

bool FaultFileSystem::List(const std::string& folder, const std::string& pattern,
                           std::vector<std::string>* names) {
  return base.List(folder, pattern, names);
}

std::string FaultFileSystem::CurrentFolder() { return base.CurrentFolder(); }
std::string FaultFileSystem::ProgramPath() { return base.ProgramPath(); }

}  // namespace testsupport
