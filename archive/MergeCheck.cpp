// The read-back of a merged archive: entries checked as they land, and the
// checks of the whole file before it may replace anything.
#include "archive/MergeCheck.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "archive/BlockReader.h"
#include "platform/Errors.h"
#include "platform/System.h"

// dataStart turns the byte counts given to Landed, which start after the head, into file
// positions.
CLandedCheck::CLandedCheck(const std::vector<MassFileEntry>& entries, const std::vector<uint64_t>& offsets,
                           const std::string& head, DigestKinds kinds)
    : entries(entries), offsets(offsets), dataStart(head.size()), hasher(kinds) {
  // The head is hashed before any entry so the digests cover the file from its first byte.
  hasher.Update(head.data(), head.size());
}

bool CLandedCheck::Start(std::unique_ptr<platform::File> reading) {
  file = std::move(reading);
  if (!file) return false;
  try {
    // Creating the thread can throw std::system_error; that is reported as false rather than
    // escaping.
    thread = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void CLandedCheck::Landed(int64_t bytes) {
  {
    platform::CMutexLock hold(lock);
    // With a 1000-byte head, Landed(4096) means the file is written up to position 5096.
    written = dataStart + static_cast<uint64_t>(bytes);
  }
  wake.notify_one();
}

bool CLandedCheck::Finish(std::vector<size_t>* failing, FileDigests* digests, std::string* why) {
  {
    platform::CMutexLock hold(lock);
    // The flag is set under the lock so Run, checking it inside its wait loop, cannot miss the
    // wake that follows.
    finishing = true;
  }
  wake.notify_one();
  // failed, readable and next are written only by the thread; reading them after the join sees its
  // last values.
  if (thread.joinable()) thread.join();
  *failing = failed;
  if (!readable) {
    *why = readError;
    return false;
  }
  // next short of the count means Run stopped because finishing came while an entry's bytes were
  // still missing.
  if (next != entries.size()) {
    *why = "not every entry was written";
    return false;
  }
  *digests = hasher.Final();
  return true;
}

void CLandedCheck::Stop() {
  {
    platform::CMutexLock hold(lock);
    stopping = true;
  }
  wake.notify_one();
  if (thread.joinable()) thread.join();
  // The handle is closed only after the join, so the thread never reads through a closed file.
  file.reset();
}

void CLandedCheck::Run() {
  CBlockReader reader(*file);
  // Every byte the reader reads goes to the hasher as well, so checking the entries also computes
  // the digests.
  reader.passing = [this](const uint8_t* data, size_t size) { hasher.Update(data, size); };
  while (next < entries.size()) {
    // The wait is for the whole of the next entry, up to its last byte, not merely its start.
    const uint64_t needed = offsets[next] + static_cast<uint64_t>(entries[next].compressedSize);
    uint64_t end = 0;
    {
      platform::CMutexLock hold(lock);
      while (!stopping && !finishing && written < needed) hold.Wait(wake);
      // Stopping returns at once; finishing returns only when the next entry is still incomplete,
      // otherwise what has landed is checked first.
      if (stopping || (finishing && written < needed)) return;
      end = written;
    }
    reader.LimitTo(end);
    for (; next < entries.size(); ++next) {
      const uint64_t size = static_cast<uint64_t>(entries[next].compressedSize);
      // Entries are checked in one pass up to the first one not wholly written: with end 5096, an
      // entry at 5000 of 200 bytes waits for the next Landed.
      if (offsets[next] + size > end) break;
      uint32_t adler = 0;
      if (!reader.Checksum(offsets[next], size, &adler)) {
        readable = false;
        readError = platform::LastErrorText();
        return;
      }
      // A mismatch is recorded and checking goes on; only a failed read ends the thread early.
      if (adler != entries[next].checksum) failed.push_back(next);
    }
  }
}

std::string ServerEntryMismatch(const MassFileEntry& entry) {
  return "the server's bytes of entry " + platform::ShownText(entry.name) + " do not match its checksum";
}

bool FindDamagedEntries(platform::File& file, const std::vector<MassFileEntry>& entries,
                        const std::vector<uint64_t>& offsets, const std::vector<bool>& copied,
                        std::vector<size_t>* damaged, std::string* why) {
  damaged->clear();
  CBlockReader reader(file);
  for (size_t i = 0; i < entries.size(); ++i) {
    const MassFileEntry& entry = entries[i];
    uint32_t adler = 0;
    // A negative size is treated like a failed read, before anything is read.
    if (entry.compressedSize < 0 || !reader.Checksum(offsets[i], static_cast<uint64_t>(entry.compressedSize), &adler)) {
      *why = "reading it back: " + platform::LastErrorText();
      return false;
    }
    if (adler == entry.checksum) continue;
    // A mismatch in bytes the server sent fails the whole check; only a copied entry is collected
    // as damaged.
    if (!copied[i]) {
      *why = ServerEntryMismatch(entry);
      return false;
    }
    damaged->push_back(i);
  }
  return true;
}

bool HeadReadsBack(platform::File& file, const std::string& head, uint64_t length) {
  uint64_t actual = 0;
  // The length is compared before any read, and the seek puts the read at the file's first byte.
  if (!file.Length(&actual) || actual != length || !file.Seek(0)) return false;
  std::string back(head.size(), '\0');
  uint32_t got = 0;
  // A short read counts as a mismatch, like different bytes.
  return file.Read(back.data(), static_cast<uint32_t>(back.size()), &got) && got == back.size() && back == head;
}
