// The file system on POSIX, with the Windows rules where they
// differ: read-only files are neither written, replaced nor deleted, and names
// are matched without regard to letter case (Paths.h).
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/posix/FolderListings.h"

namespace platform {

namespace {

// Replaced files from this size on are released off the caller's thread.
constexpr off_t kReleaseAsideFrom = 16 << 20;

// Closes fd on a short-lived thread of its own (at once when none can start).
void CloseAside(int fd) {
  try {
    std::thread([fd] { close(fd); }).detach();
  } catch (const std::system_error&) {
    close(fd);
  }
}

constexpr int64_t kUnixEpochIn1601Seconds = 11644473600LL;

bool IsReadOnlyMode(mode_t mode) { return (mode & 0222) == 0; }

class PosixView : public FileView {
 public:
  PosixView(void* data, uint64_t size, bool writable) : data(data), size(size), writable(writable) {}
  ~PosixView() override { munmap(data, static_cast<size_t>(size)); }
  uint8_t* Data() const override { return static_cast<uint8_t*>(data); }
  uint64_t Size() const override { return size; }
  bool Flush() override { return !writable || msync(data, static_cast<size_t>(size), MS_SYNC) == 0 || FailWithErrno(); }
  // A shared mapping keeps what was written in the file's pages; a private
  // one here is only ever read, so it reads back from the file.
  void Release(uint64_t offset, uint64_t length) override {
    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    const uint64_t first = (offset + page - 1) / page * page;
    const uint64_t end = std::min(offset + length, size) / page * page;
    if (end > first) madvise(Data() + first, static_cast<size_t>(end - first), MADV_DONTNEED);
  }

 private:
  void* data;
  uint64_t size;
  bool writable;
};

class PosixFile : public File {
 public:
  explicit PosixFile(int descriptor) : fd(descriptor) {}
  ~PosixFile() override { close(fd); }

  bool Read(void* buffer, uint32_t size, uint32_t* got) override {
    uint32_t done = 0;
    auto* out = static_cast<char*>(buffer);
    while (done < size) {
      ssize_t n = read(fd, out + done, size - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        *got = done;
        return FailWithErrno();
      }
      if (n == 0) break;
      done += static_cast<uint32_t>(n);
    }
    *got = done;
    return true;
  }

  bool Write(const void* buffer, uint32_t size) override {
    uint32_t done = 0;
    const auto* in = static_cast<const char*>(buffer);
    while (done < size) {
      ssize_t n = write(fd, in + done, size - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return FailWithErrno();
      }
      done += static_cast<uint32_t>(n);
    }
    return true;
  }

  bool Seek(uint64_t position) override {
    if (position > static_cast<uint64_t>(LLONG_MAX)) {
      SetLastError(kErrorInvalidParameter);
      return false;
    }
    return lseek(fd, static_cast<off_t>(position), SEEK_SET) >= 0 || FailWithErrno();
  }

  uint64_t Tell() const override {
    off_t at = lseek(fd, 0, SEEK_CUR);
    return at < 0 ? 0 : static_cast<uint64_t>(at);
  }

  bool Length(uint64_t* length) override {
    struct stat st;
    if (fstat(fd, &st) != 0) return FailWithErrno();
    *length = static_cast<uint64_t>(st.st_size);
    return true;
  }

  bool Truncate() override {
    off_t at = lseek(fd, 0, SEEK_CUR);
    if (at < 0) return FailWithErrno();
    return ftruncate(fd, at) == 0 || FailWithErrno();
  }

  bool Flush() override { return fsync(fd) == 0 || FailWithErrno(); }

  void StartFlush() override { sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); }

  std::unique_ptr<FileView> Map(uint64_t length, bool writable) override {
    uint64_t have = 0;
    if (length == 0 || length > SIZE_MAX || !Length(&have) || have < length) {
      if (length == 0 || have < length) SetLastError(kErrorInvalidParameter);
      return nullptr;
    }
    // A writable view's blocks are on the disk before anything is written
    // through it: a page the disk had no room for would kill the process
    // (SIGBUS) at the write, where here a full disk is only a failure.
    if (writable) {
      const int error = posix_fallocate(fd, 0, static_cast<off_t>(length));
      if (error != 0) {
        errno = error;
        FailWithErrno();
        return nullptr;
      }
    }
    // Shared when writing: the bytes written are the file's.
    void* data = mmap(nullptr, static_cast<size_t>(length), writable ? PROT_READ | PROT_WRITE : PROT_READ,
                      writable ? MAP_SHARED : MAP_PRIVATE, fd, 0);
    if (data == MAP_FAILED) {
      FailWithErrno();
      return nullptr;
    }
    return std::make_unique<PosixView>(data, length, writable);
  }

  // copy_file_range in large spans. The errors that mean "not this way" (other
  // file systems, kernels or kinds of file) leave the rest to CopyRange's reads
  // and writes; a source that ends early is a failure.
  bool CopyRangeDirect(File& from, uint64_t fromOffset, uint64_t length, uint64_t* copied) override {
    *copied = 0;
    auto* source = dynamic_cast<PosixFile*>(&from);
    if (!source || fromOffset > static_cast<uint64_t>(LLONG_MAX) - length) return true;
    auto offset = static_cast<off_t>(fromOffset);
    while (*copied < length) {
      const size_t span = static_cast<size_t>(std::min<uint64_t>(length - *copied, kCopySpan));
      const ssize_t n = copy_file_range(source->fd, &offset, fd, nullptr, span, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (IsRefusal(errno)) return true;
        return FailWithErrno();
      }
      if (n == 0) {
        SetLastError(kErrorHandleEof);
        return false;
      }
      *copied += static_cast<uint64_t>(n);
    }
    return true;
  }

 private:
  static constexpr uint64_t kCopySpan = 1 << 30;

  static bool IsRefusal(int err) {
    return err == EXDEV || err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == EBADF ||
           err == ETXTBSY || err == EPERM;
  }

  int fd;
};

// Sets the last error for a call on real that failed with errno and returns
// false. As on Windows, a name whose folder is missing is "path
// not found"; only a missing last name is "file not found".
bool FailFor(const std::string& real) {
  const int err = errno;
  if (err == ENOENT) {
    const std::string folder = FolderOf(real);
    struct stat st;
    if (!folder.empty() && stat(folder.c_str(), &st) != 0) {
      SetLastSystemError(kErrorPathNotFound, err);
      return false;
    }
  }
  SetLastSystemError(ErrorFromErrno(err), err);
  return false;
}

bool StatResolved(const std::string& real, struct stat* st) {
  if (stat(real.c_str(), st) != 0) return FailFor(real);
  return true;
}

// Fails with kErrorAccessDenied when real is an existing read-only file (a
// link counts as what it is, not as what it names).
bool WritableOrMissing(const std::string& real) {
  struct stat st;
  if (lstat(real.c_str(), &st) == 0 && !S_ISLNK(st.st_mode) && IsReadOnlyMode(st.st_mode)) {
    SetLastError(kErrorAccessDenied);
    return false;
  }
  return true;
}

// Removes what has the name real, as Delete does (a link itself; not a folder
// or a read-only file); true when nothing is left there.
bool RemoveEntry(const std::string& real) {
  struct stat st;
  if (lstat(real.c_str(), &st) != 0) return errno == ENOENT || FailFor(real);
  if (S_ISDIR(st.st_mode) || (!S_ISLNK(st.st_mode) && IsReadOnlyMode(st.st_mode))) {
    SetLastError(kErrorAccessDenied);
    return false;
  }
  return unlink(real.c_str()) == 0 || errno == ENOENT || FailWithErrno();
}

// The extended attribute that holds a file's note (FileSystem::CreateWithNote).
constexpr char kNoteAttribute[] = "user.ostrend.note";

// The way a file system that keeps no notes answers CreateWithNote.
std::unique_ptr<File> NotSupported() {
  SetLastError(kErrorNotSupported);
  return nullptr;
}

// A file opened for writing must be a plain file with no other name.
bool IsPlainFileOfItsOwn(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_nlink == 1; }

// Opens real for writing as a new file: whatever has its name is removed
// first, and the file is created so that a link made meanwhile is never
// followed. -1 on failure, with the last error set.
int CreateAnew(const std::string& real, mode_t mode) {
  if (!RemoveEntry(real)) return -1;
  const int fd = open(real.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) FailFor(real);
  return fd;
}

// Opens real for reading; only a plain file is kept. The open itself never
// waits: a named pipe without a writer would hold it for good, out of reach of
// a cancel. A folder fails with kErrorAccessDenied, anything else that is not
// a plain file with kErrorBadFileType. -1 on failure, with the last error set;
// *st (optional) gets what the file is.
int OpenForReading(const std::string& real, struct stat* st = nullptr) {
  const int fd = open(real.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    FailFor(real);
    return -1;
  }
  struct stat own;
  struct stat* found = st ? st : &own;
  if (fstat(fd, found) != 0) {
    FailWithErrno();
    close(fd);
    return -1;
  }
  if (!S_ISREG(found->st_mode)) {
    SetLastError(S_ISDIR(found->st_mode) ? kErrorAccessDenied : kErrorBadFileType);
    close(fd);
    return -1;
  }
  // Reads of a plain file block as usual.
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    FailWithErrno();
    close(fd);
    return -1;
  }
  return fd;
}

bool CopyContent(const std::string& from, const std::string& to) {
  struct stat st;
  int in = OpenForReading(from, &st);
  if (in < 0) return false;
  // The target's name is removed first: it must not be the source itself.
  struct stat existing;
  if (stat(to.c_str(), &existing) == 0 && existing.st_dev == st.st_dev && existing.st_ino == st.st_ino) {
    SetLastError(kErrorSharingViolation);
    close(in);
    return false;
  }
  int out = CreateAnew(to, st.st_mode & 0777 ? st.st_mode & 0777 : 0644);
  if (out < 0) {
    close(in);
    return false;
  }
  PosixFile source(in), target(out);
  std::vector<char> buffer(1 << 20);
  for (;;) {
    uint32_t got = 0;
    if (!source.Read(buffer.data(), static_cast<uint32_t>(buffer.size()), &got)) return false;
    if (got == 0) break;
    if (!target.Write(buffer.data(), got)) return false;
  }
  // The copy keeps the source's last-write time and attributes.
  struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
  futimens(out, times);
  fchmod(out, st.st_mode & 07777);
  return true;
}

class PosixFileSystemImpl : public FileSystem {
 public:
  std::unique_ptr<File> Open(const std::string& path, OpenMode mode) override {
    const std::string real = ResolvePath(path);
    if (mode == OpenMode::Read) {
      const int fd = OpenForReading(real);
      return fd < 0 ? nullptr : std::make_unique<PosixFile>(fd);
    }
    int fd = -1;
    if (!WritableOrMissing(real)) {
      return nullptr;
    } else if (mode == OpenMode::CreateNew) {
      fd = CreateAnew(real, 0644);
      if (fd < 0) return nullptr;
    } else if (mode == OpenMode::CreateExclusive) {
      fd = open(real.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    } else {
      // Truncated only once it is known to be a plain file of its own.
      const int create = mode == OpenMode::ReadWrite ? 0 : O_CREAT;
      fd = open(real.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | create, 0644);
    }
    if (fd < 0) {
      FailFor(real);
      return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
      FailWithErrno();
      close(fd);
      return nullptr;
    }
    if (S_ISDIR(st.st_mode)) {
      close(fd);
      SetLastError(kErrorAccessDenied);
      return nullptr;
    }
    if (!IsPlainFileOfItsOwn(st)) {
      close(fd);
      SetLastError(kErrorStoppedOnSymlink);
      return nullptr;
    }
    if (mode == OpenMode::CreateAlways && ftruncate(fd, 0) != 0) {
      FailWithErrno();
      close(fd);
      return nullptr;
    }
    return std::make_unique<PosixFile>(fd);
  }

  std::unique_ptr<File> CreateWithNote(const std::string& path, const std::string& note) override {
#ifdef O_TMPFILE
    // Made nameless in its folder, noted, and only then given its name: a
    // crash at any point leaves either nothing or the noted file at path.
    const std::string real = ResolvePath(path);
    if (!WritableOrMissing(real)) return nullptr;
    const size_t slash = real.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : real.substr(0, slash);
    const int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
    if (fd < 0) return NotSupported();
    // Linked by its name under /proc, which needs no privilege (AT_EMPTY_PATH does).
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (fsetxattr(fd, kNoteAttribute, note.data(), note.size(), 0) != 0 || !RemoveEntry(real) ||
        linkat(AT_FDCWD, self.c_str(), AT_FDCWD, real.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      close(fd);
      return NotSupported();
    }
    return std::make_unique<PosixFile>(fd);
#else
    return NotSupported();
#endif
  }

  bool ReadNote(const std::string& path, std::string* note) override {
    const std::string real = ResolvePath(path);
    char text[kNoteLimit];
    const ssize_t length = lgetxattr(real.c_str(), kNoteAttribute, text, sizeof text);
    if (length < 0) return FailFor(real);
    note->assign(text, static_cast<size_t>(length));
    return true;
  }

  bool Stat(const std::string& path, FileInfo* info) override {
    // One look at the name in the common case: what the lookup found, unless
    // it is a link (then what the link names, as before).
    struct stat entry;
    bool found = false;
    const std::string real = ResolvePath(path, &entry, &found);
    if (!found && lstat(real.c_str(), &entry) != 0) return FailFor(real);
    struct stat st = entry;
    if (S_ISLNK(entry.st_mode) && !StatResolved(real, &st)) return false;
    info->isFolder = S_ISDIR(st.st_mode);
    info->isLink = S_ISLNK(entry.st_mode);
    // Read-only is an attribute of the entry itself, as on Windows: a link is
    // never read-only, whatever it names.
    info->readOnly = IsReadOnlyMode(st.st_mode) && !info->isLink;
    info->length = static_cast<uint64_t>(st.st_size);
    info->lastWrite = FileTimeFromUnix(st.st_mtim.tv_sec, static_cast<uint32_t>(st.st_mtim.tv_nsec));
    return true;
  }

  // A link is left as it is, and so is what it names (kErrorStoppedOnSymlink):
  // the attribute belongs to the entry at the name.
  bool SetReadOnly(const std::string& path, bool readOnly) override {
    const std::string real = ResolvePath(path);
    struct stat st;
    if (lstat(real.c_str(), &st) != 0) return FailFor(real);
    if (S_ISLNK(st.st_mode)) {
      SetLastError(kErrorStoppedOnSymlink);
      return false;
    }
    mode_t mode = readOnly ? (st.st_mode & ~static_cast<mode_t>(0222)) : (st.st_mode | 0200);
    // Not through a link put at the name meanwhile either.
    if (fchmodat(AT_FDCWD, real.c_str(), mode & 07777, AT_SYMLINK_NOFOLLOW) == 0) return true;
    if (errno != EOPNOTSUPP) return FailFor(real);
    // The C library cannot change a name's mode without following a link
    // where /proc is missing: the entry itself is opened (never through a
    // link) and changed through its handle.
    const int handle = open(real.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (handle < 0) {
      if (errno == ELOOP) {
        SetLastError(kErrorStoppedOnSymlink);
        return false;
      }
      return FailFor(real);
    }
    const bool changed = fchmod(handle, mode & 07777) == 0;
    const int error = errno;
    close(handle);
    errno = error;
    return changed || FailFor(real);
  }

  bool SetLastWriteTime(const std::string& path, FileTime time) override {
    const std::string real = ResolvePath(path);
    const int64_t ticks = static_cast<int64_t>(time);
    struct timespec times[2] = {{0, UTIME_OMIT},
                                {static_cast<time_t>(ticks / 10000000 - kUnixEpochIn1601Seconds),
                                 static_cast<long>((ticks % 10000000) * 100)}};
    return utimensat(AT_FDCWD, real.c_str(), times, 0) == 0 || FailFor(real);
  }

  bool Move(const std::string& from, const std::string& to, bool replace) override {
    const std::string source = ResolvePath(from);
    const std::string target = ResolvePath(to);
    struct stat moved, st;
    if (lstat(source.c_str(), &moved) != 0) return FailFor(source);
    if (S_ISLNK(moved.st_mode)) {
      SetLastError(kErrorStoppedOnSymlink);
      return false;
    }
    const bool targetExists = lstat(target.c_str(), &st) == 0;
    if (targetExists && source != target) {
      if (!replace) {
        SetLastError(kErrorAlreadyExists);
        return false;
      }
      if (S_ISDIR(st.st_mode) || (!S_ISLNK(st.st_mode) && IsReadOnlyMode(st.st_mode))) {
        SetLastError(kErrorAccessDenied);
        return false;
      }
    }
    // A large file that is replaced goes when its last handle closes, and the
    // system then frees all its blocks and cached pages (about 0.1 s for
    // 512 MiB): that handle is held across the rename and closed on a thread of
    // its own, so the caller goes on at once.
    int replaced = -1;
    if (targetExists && source != target && S_ISREG(st.st_mode) && st.st_size >= kReleaseAsideFrom) {
      replaced = open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (rename(source.c_str(), target.c_str()) == 0) {
      if (replaced >= 0) CloseAside(replaced);
      // What was renamed is what was looked at: a link put at the source's
      // name in between does not stay in the target's place.
      struct stat landed;
      if (lstat(target.c_str(), &landed) == 0 && S_ISLNK(landed.st_mode)) {
        unlink(target.c_str());
        SetLastError(kErrorStoppedOnSymlink);
        return false;
      }
      return true;
    }
    const int error = errno;
    if (replaced >= 0) close(replaced);
    errno = error;
    if (errno != EXDEV) return FailFor(target);
    // Across file systems: copy, then delete the source.
    if (!CopyContent(source, target)) return false;
    if (unlink(source.c_str()) != 0) return FailWithErrno();
    return true;
  }

  bool Copy(const std::string& from, const std::string& to, bool failIfExists) override {
    const std::string source = ResolvePath(from);
    const std::string target = ResolvePath(to);
    struct stat st;
    if (lstat(target.c_str(), &st) == 0) {
      if (failIfExists) {
        SetLastError(kErrorFileExists);
        return false;
      }
      if (S_ISDIR(st.st_mode) || (!S_ISLNK(st.st_mode) && IsReadOnlyMode(st.st_mode))) {
        SetLastError(kErrorAccessDenied);
        return false;
      }
    }
    return CopyContent(source, target);
  }

  bool Delete(const std::string& path) override {
    const std::string real = ResolvePath(path);
    struct stat st;
    if (lstat(real.c_str(), &st) != 0) return FailFor(real);
    if (S_ISDIR(st.st_mode) || (!S_ISLNK(st.st_mode) && IsReadOnlyMode(st.st_mode))) {
      SetLastError(kErrorAccessDenied);
      return false;
    }
    return unlink(real.c_str()) == 0 || FailWithErrno();
  }

  bool CreateFolder(const std::string& path) override {
    const std::string real = ResolvePath(path);
    return mkdir(real.c_str(), 0755) == 0 || FailFor(real);
  }

  bool RemoveFolder(const std::string& path) override {
    const std::string real = ResolvePath(path);
    return rmdir(real.c_str()) == 0 || FailFor(real);
  }

  bool List(const std::string& folder, const std::string& pattern,
            std::vector<std::string>* names) override {
    names->clear();
    const std::string real = ResolvePath(folder.empty() ? std::string(".") : folder);
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(real.c_str()), closedir);
    if (!dir) {
      // The folder is a folder of the names asked for: missing, it is a path
      // that is not found.
      if (errno == ENOENT) {
        SetLastError(kErrorPathNotFound);
        return false;
      }
      return FailWithErrno();
    }
    while (dirent* entry = readdir(dir.get())) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD | FNM_NOESCAPE) != 0) continue;
      struct stat st;
      if (stat((real + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      names->push_back(name);
    }
    std::sort(names->begin(), names->end());
    return true;
  }

  std::string CurrentFolder() override {
    std::vector<char> buffer(PATH_MAX);
    if (!getcwd(buffer.data(), buffer.size())) {
      FailWithErrno();
      return {};
    }
    return buffer.data();
  }

  std::string ProgramPath() override {
    std::vector<char> buffer(PATH_MAX + 1);
    ssize_t n = readlink("/proc/self/exe", buffer.data(), PATH_MAX);
    if (n <= 0) {
      FailWithErrno();
      return {};
    }
    return std::string(buffer.data(), static_cast<size_t>(n));
  }
};

}  // namespace

FileSystem& SystemFileSystem() {
  static PosixFileSystemImpl instance;
  return instance;
}

// A rename or a delete never waits for other programs' handles here.
bool HeldByAnotherProgram(const std::string&) { return false; }

}  // namespace platform
