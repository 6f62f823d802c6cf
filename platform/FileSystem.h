// The file facilities the system uses, behind an interface so that tests can put
// in a fault-injecting implementation (tests/support/FaultFileSystem.h). Every path is a system
// path (Paths.h). Failures return false (or null) and set LastError().
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Last-write times in the stored form: 100-ns ticks since 1601-01-01 UTC.
using FileTime = uint64_t;
FileTime FileTimeFromUnix(int64_t seconds, uint32_t nanoseconds);

// Every mode but Read opens only a plain file of its own: a link as the last
// component is never followed, and a file that has other names too (hard
// links) is not written; both fail with kErrorStoppedOnSymlink. So nothing
// written through a name lands anywhere but at that name.
enum class OpenMode {
  Read,          // existing plain file, reading; a folder is refused
                 // (kErrorAccessDenied), and so is anything else that is not
                 // a plain file (a named pipe, a device: kErrorBadFileType),
                 // without waiting on it
  ReadWrite,     // existing file, reading and writing
  CreateAlways,  // created or truncated, reading and writing
  OpenAlways,    // opened, or created empty, reading and writing; not truncated
  CreateNew,     // whatever has the name (a file, or a link itself, never what
                 // it names) is removed first, as Delete would; then the file
                 // is created anew, reading and writing
  CreateExclusive,  // created, reading and writing; fails when the name exists
};

// A file's first bytes seen in memory (File::Map); unmapped when destroyed.
// What a writable view's bytes become is the file's content.
class FileView {
 public:
  virtual ~FileView() = default;
  virtual uint8_t* Data() const = 0;
  virtual uint64_t Size() const = 0;
  // Writes a writable view's changed bytes to the file (the file's Flush then
  // puts them on the disk); does nothing for a view for reading.
  virtual bool Flush() = 0;
  // Lets the system take the pages of length bytes from offset out of this
  // process's memory: what was written stays the file's, and a byte touched
  // again is read back from the file (the system's cache). Only a hint, for
  // views larger than what a process should hold at once.
  virtual void Release(uint64_t offset, uint64_t length) {}
};

// One open file; closed when destroyed. Not shared between threads.
class File {
 public:
  virtual ~File() = default;
  // Reads up to size bytes at the current position; *got < size only at the end.
  virtual bool Read(void* buffer, uint32_t size, uint32_t* got) = 0;
  // Writes all size bytes at the current position, or fails.
  virtual bool Write(const void* buffer, uint32_t size) = 0;
  virtual bool Seek(uint64_t position) = 0;
  virtual uint64_t Tell() const = 0;
  virtual bool Length(uint64_t* length) = 0;
  // Makes the length the current position.
  virtual bool Truncate() = 0;
  // Writes everything through to the disk (fsync).
  virtual bool Flush() = 0;
  // Starts writing what is written so far through to the disk and returns
  // without waiting, so that the disk works while this process goes on; a Flush
  // must still follow. Only a hint: the default does nothing. It may be called
  // from another thread while this file is written.
  virtual void StartFlush() {}

  // Copies length bytes of from, starting at fromOffset, to this file's current
  // position, which ends after them; from's position is left undefined. The
  // system copies without passing the bytes through this process where it can
  // (sharing the storage on file systems that allow it), and large-block reads
  // and writes do the rest. Fails when from ends before the range does.
  bool CopyRange(File& from, uint64_t fromOffset, uint64_t length);
  // The system's part of CopyRange: copies from the start of the range and sets
  // *copied to the bytes done. True with *copied < length when the system
  // refuses the rest (another file system, an unsupported kind of file), which
  // CopyRange then reads and writes itself; false on a failure. This default
  // refuses everything.
  virtual bool CopyRangeDirect(File& from, uint64_t fromOffset, uint64_t length, uint64_t* copied);

  // The first length bytes of the file in memory, which the file must hold
  // already (length > 0); writable only when the file was opened for writing.
  // Pages come from the file and go back to it as the system needs: what is
  // resident is the system's cache, not this process's memory, so a view of
  // a file of any size costs no more than its address range. The view may
  // outlive the file. A writable view has room on the disk for all its bytes
  // before it is returned (a full disk fails here, never at a write through
  // it). Null where files cannot be mapped (this default:
  // kErrorNotSupported), and on failure.
  virtual std::unique_ptr<FileView> Map(uint64_t length, bool writable);
};

// What is at a name. On POSIX, a link's isFolder, length and time are those
// of what it names (Windows reports the link's own); isLink and readOnly
// always describe the entry at the name.
struct FileInfo {
  bool isFolder = false;
  bool isLink = false;    // the name is a link itself (on Windows, see ReparseTagIsLink)
  bool readOnly = false;  // no write permission bits
  uint64_t length = 0;
  FileTime lastWrite = 0;
};

// Windows tags a file with a reparse point for two kinds of reasons: the file
// names another (symbolic links, junctions, mount points: the "name surrogate"
// tags, and the aliases of store programs), or it stands for content kept
// elsewhere and reads and writes as a plain file through the system's filters
// (cloud-synced placeholders, deduplicated and compressed files). Only the
// first kind is a link; the second is written like any plain file.
bool ReparseTagIsLink(uint32_t tag);

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  virtual std::unique_ptr<File> Open(const std::string& path, OpenMode mode) = 0;
  // False with kErrorFileNotFound when nothing is there.
  virtual bool Stat(const std::string& path, FileInfo* info) = 0;
  // Read-only is the absence of every write permission bit; clearing it gives
  // the owner write permission back. It is the attribute of the entry at the
  // name, never of what a link names: Stat reports a link's own attribute
  // (on POSIX a link is never read-only), and on POSIX SetReadOnly refuses a
  // link (kErrorStoppedOnSymlink). So clearing it before a move that replaces
  // the entry never reaches a file elsewhere.
  virtual bool SetReadOnly(const std::string& path, bool readOnly) = 0;
  virtual bool SetLastWriteTime(const std::string& path, FileTime time) = 0;
  // Moves a file, replacing an existing target when replace is true (one rename
  // within a file system; on POSIX, copy and delete across them). As on
  // Windows, a read-only target is not replaced (kErrorAccessDenied). A link
  // is never moved (kErrorStoppedOnSymlink), so a move never puts a link in
  // place of a file. On Windows nothing is copied, and a target that another
  // program holds open, or the file of a program that runs, is not replaced
  // either (HeldByAnotherProgram tells which; ReplaceProgramFile in
  // Executable.h replaces the patcher's own file).
  virtual bool Move(const std::string& from, const std::string& to, bool replace) = 0;
  // Copies a file's content (and last-write time), replacing an existing target
  // unless failIfExists; a read-only target is not replaced. The source is
  // opened as Read opens it. A link at the
  // target's name is replaced, never written through.
  virtual bool Copy(const std::string& from, const std::string& to, bool failIfExists) = 0;
  // Deletes a file. As on Windows, a read-only file is not
  // deleted (kErrorAccessDenied); a missing one gives kErrorFileNotFound.
  virtual bool Delete(const std::string& path) = 0;
  // Creates one folder; kErrorAlreadyExists when it exists.
  virtual bool CreateFolder(const std::string& path) = 0;
  virtual bool RemoveFolder(const std::string& path) = 0;
  // Names (without folder) of the files in folder that match pattern: "*" any
  // run of characters, "?" one character, letters compared without regard to
  // case. Folders are not listed. Sorted in byte order.
  virtual bool List(const std::string& folder, const std::string& pattern,
                    std::vector<std::string>* names) = 0;
  // Creates a file anew at path, as OpenMode::CreateNew does, carrying note: a
  // short text kept with the file itself (an extended attribute), by which a
  // program knows the files it made. The file never appears at path without
  // its note, not even after a crash. Null where the file system keeps no
  // such texts or the file cannot be made so (the caller then keeps what it
  // would have noted elsewhere); this default always returns null
  // (kErrorNotSupported).
  virtual std::unique_ptr<File> CreateWithNote(const std::string& path, const std::string& note);
  // The note of the plain file at path (never of what a link names), up to
  // kNoteLimit bytes; false when it has none or notes are not kept there.
  virtual bool ReadNote(const std::string& path, std::string* note);
  static constexpr size_t kNoteLimit = 256;
  // Full path of the current folder, in slash form, without a trailing "/".
  virtual std::string CurrentFolder() = 0;
  // Full path of the running program's own file.
  virtual std::string ProgramPath() = 0;
};

// The system's own file system (platform/posix or platform/win32).
FileSystem& SystemFileSystem();

// The file system in force: the system's unless a test installed another.
FileSystem& Fs();
// Installs fs for the life of this object (tests); restores the previous one.
class ScopedFileSystem {
 public:
  explicit ScopedFileSystem(FileSystem& fs);
  ~ScopedFileSystem();
  ScopedFileSystem(const ScopedFileSystem&) = delete;
  ScopedFileSystem& operator=(const ScopedFileSystem&) = delete;

 private:
  FileSystem* previous;
};

// Conveniences on Fs().
bool FileExists(const std::string& path);    // a file, not a folder
bool FolderExists(const std::string& path);  // a folder
// Creates every missing folder of path (the path itself is a folder).
bool CreateFolders(const std::string& path);

// Whether another program holds the file so that it can be neither replaced
// nor deleted (Windows: open without sharing it, or running it). Always false
// where the system lets such files be replaced, as POSIX does.
bool HeldByAnotherProgram(const std::string& path);

// Deletes a file. When access is denied and the file is read-only, clears that
// attribute and deletes again (that attempt's result is the result). A file
// that does not exist counts as deleted. Any other failure: false.
bool DeleteFileForced(const std::string& path);

// Replaces the file at path with text, durably: written beside it (path and
// kTemporarySuffix), flushed, then renamed over it, so that after a crash path
// holds the old text or the new one (a link at path is replaced, never written
// through). False when that failed; path then keeps what it held, and the
// file beside it is gone.
bool ReplaceFileText(const std::string& path, const std::string& text);
// The same for a text given in parts, written one after another: a large
// text is never copied whole.
bool ReplaceFileParts(const std::string& path, const std::vector<std::string_view>& parts);
// ReplaceFileParts in two steps, for a text written long before it replaces
// anything: WriteFileParts writes it at path (whatever had the name is
// replaced), not flushed; FlushAndReplace flushes the file at written and
// renames it over path. A failed step deletes written.
bool WriteFileParts(const std::string& written, const std::vector<std::string_view>& parts);
bool FlushAndReplace(const std::string& written, const std::string& path);
// Whether the file at path holds exactly the parts, one after another; read
// in blocks, never whole.
bool FileHoldsParts(const std::string& path, const std::vector<std::string_view>& parts);

}  // namespace platform
