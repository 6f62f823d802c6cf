// The read-back phase of an archive merge: every entry of the new archive is
// read where it landed and checked against its checksum, and the file's
// digests are computed from the same reads.
#pragma once
#include <cstddef>
#include <cstdint>
#include <condition_variable>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "archive/ArchiveFormat.h"
#include "archive/FileDigests.h"
#include "platform/FileSystem.h"
#include "platform/ThreadSafety.h"

// Checks the entries of the archive being written as they land, on a thread
// of its own, so that reading them back overlaps the copying and fetching.
// Reads only what has been written; every entry is read back after its bytes
// were written and before the file can replace anything.
class CLandedCheck {
 public:
  // head: the bytes before the entries, which start the file's digests.
  CLandedCheck(const std::vector<MassFileEntry>& entries, const std::vector<uint64_t>& offsets, const std::string& head,
               DigestKinds kinds);
  CLandedCheck(const CLandedCheck&) = delete;
  CLandedCheck& operator=(const CLandedCheck&) = delete;
  ~CLandedCheck() { Stop(); }

  // Reads through file (a handle of its own on the archive being written).
  bool Start(std::unique_ptr<platform::File> reading);
  // Entry data is written up to dataStart + bytes.
  void Landed(int64_t bytes);
  // After the last Landed: waits until every entry is checked. The entries
  // whose bytes do not match their checksum go into *failing; false when one
  // could not be read, and *why says why.
  // *digests: the digests asked for of everything written, read in order.
  bool Finish(std::vector<size_t>* failing, FileDigests* digests, std::string* why);
  // Ends the thread without waiting for the rest; the handle is closed.
  void Stop();

 private:
  void Run();

  const std::vector<MassFileEntry>& entries;
  const std::vector<uint64_t>& offsets;
  const uint64_t dataStart;
  // The thread's own until it is joined; it digests on a thread of its own, so
  // that the digests keep pace with the disk rather than follow the reading.
  CHashingThread hasher;
  std::unique_ptr<platform::File> file;
  std::thread thread;
  platform::CMutex lock;
  std::condition_variable wake;
  uint64_t written OSTREND_GUARDED_BY(lock) = 0;
  bool finishing OSTREND_GUARDED_BY(lock) = false;
  bool stopping OSTREND_GUARDED_BY(lock) = false;
  size_t next = 0;
  bool readable = true;
  std::string readError;  // the system's error when a read failed
  std::vector<size_t> failed;
};

// Why a merge fails on an entry whose bytes, as the server sent them, do not
// match its checksum.
std::string ServerEntryMismatch(const MassFileEntry& entry);

// Checks every entry of a rebuilt archive against its checksum, reading file,
// where entry i's stored bytes begin at offsets[i]. An entry that fails and was
// copied from the local archive goes into *damaged; false when a read fails or
// an entry that was not copied fails, and *why says which.
bool FindDamagedEntries(platform::File& file, const std::vector<MassFileEntry>& entries,
                        const std::vector<uint64_t>& offsets, const std::vector<bool>& copied,
                        std::vector<size_t>* damaged, std::string* why);

// Whether file begins with exactly the bytes of head and is length bytes long:
// the written header and table read back, so that the archive reads as the
// table that was composed for it.
bool HeadReadsBack(platform::File& file, const std::string& head, uint64_t length);
