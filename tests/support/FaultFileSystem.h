// A file system for tests that passes every call to another one and fails chosen
// calls: the n-th move, read, write, flush or open from now on, or every write once a
// given number of bytes has been written (a full disk). It can also refuse the
// system's direct copies (File::CopyRangeDirect), as a file system without them
// does. A direct copy counts as one write of its length. It also watches the
// order of writes, flushes and moves: a file moved while bytes written to it
// through this file system have not been flushed (by any handle) is noted.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/ThreadSafety.h"

namespace testsupport {

class FaultFileSystem : public platform::FileSystem {
 public:
  explicit FaultFileSystem(platform::FileSystem& base = platform::SystemFileSystem());

  // n counts from 1 over the calls of that kind made after this call; 0 disables.
  void FailNthMove(int n);
  void FailNthRead(int n);  // as a failing disk does (kErrorGenFailure)
  void FailNthWrite(int n);
  void FailNthFlush(int n);
  void FailNthOpen(int n);
  void FailNthDelete(int n);
  // Writes fail with kErrorDiskFull once this many more bytes would be exceeded;
  // a write that does not fit writes nothing.
  void SetFreeSpace(uint64_t bytes);
  void RefuseDirectCopies(bool refuse);
  // Keeps no notes (CreateWithNote, ReadNote), as a file system without
  // extended attributes does.
  void RefuseNotes(bool refuse);
  void ClearFaults();
  // Counts the bytes read from now on from files opened at path (in any of its spellings).
  void WatchReads(const std::string& path);
  uint64_t WatchedBytesRead() const { return watchedBytes; }
  // Successful opens in a mode that may create a file (all but Read and
  // ReadWrite) and CreateWithNote calls, counted from construction: the files
  // a piece of work makes.
  int CreatingOpens() const { return creatingOpens; }

  // The files (as their moves named them) moved with written bytes not yet
  // flushed, in the order of the moves.
  std::vector<std::string> MovedBeforeFlush() const;

  int MoveCalls() const { return moves; }
  int FlushCalls() const { return flushes; }
  // Direct copies asked for, whether refused or not, and the bytes copied directly.
  int DirectCopyCalls() const { return directCopies; }
  uint64_t DirectCopyBytes() const { return directBytes; }

  std::unique_ptr<platform::File> Open(const std::string& path, platform::OpenMode mode) override;
  bool Stat(const std::string& path, platform::FileInfo* info) override;
  bool SetReadOnly(const std::string& path, bool readOnly) override;
  bool SetLastWriteTime(const std::string& path, platform::FileTime time) override;
  bool Move(const std::string& from, const std::string& to, bool replace) override;
  bool Copy(const std::string& from, const std::string& to, bool failIfExists) override;
  bool Delete(const std::string& path) override;
  bool CreateFolder(const std::string& path) override;
  bool RemoveFolder(const std::string& path) override;
  bool List(const std::string& folder, const std::string& pattern,
            std::vector<std::string>* names) override;
  std::unique_ptr<platform::File> CreateWithNote(const std::string& path, const std::string& note) override;
  bool ReadNote(const std::string& path, std::string* note) override;
  std::string CurrentFolder() override;
  std::string ProgramPath() override;

  // Used by the files this file system opens.
  bool AllowRead();
  bool AllowWrite(uint64_t size);
  // Gives back room that AllowWrite granted and nothing used (what the
  // system left of a direct copy to the portable copy).
  void ReturnSpace(uint64_t size);
  bool AllowFlush();
  // Counts one direct copy; false when it is to be refused.
  bool AllowDirectCopy();
  void CountDirectBytes(uint64_t bytes) { directBytes += bytes; }
  void CountWatchedBytes(uint64_t bytes) { watchedBytes += bytes; }
  // What the files of this file system did to the file at path.
  void NoteWritten(const std::string& path);
  void NoteFlushed(const std::string& path);

 private:
  platform::FileSystem& base;
  std::atomic<int> moves{0}, reads{0}, writes{0}, flushes{0}, opens{0}, deletes{0};
  std::atomic<int> failMove{0}, failRead{0}, failWrite{0}, failFlush{0}, failOpen{0}, failDelete{0};
  std::atomic<uint64_t> freeSpace{UINT64_MAX};
  std::atomic<bool> refuseDirect{false};
  std::atomic<bool> refuseNotes{false};
  std::atomic<int> directCopies{0};
  std::atomic<uint64_t> directBytes{0};
  std::string watched;  // set before the work it watches starts
  std::atomic<uint64_t> watchedBytes{0};
  std::atomic<int> creatingOpens{0};
  mutable platform::CMutex orderLock;
  std::set<std::string> unflushed OSTREND_GUARDED_BY(orderLock);  // system paths
  std::vector<std::string> movedBeforeFlush OSTREND_GUARDED_BY(orderLock);
};

}  // namespace testsupport
