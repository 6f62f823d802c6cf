// One table of cases for both implementations of the platform layer. Each case
// does something through the layer and describes what came of it in a line of
// text; the same expectation holds on Linux (where the layer emulates the
// Windows rules) and on Windows (where the system itself has them,
// here as Wine implements it). A case where the two differ says so and why,
// with the outcome under Wine: either Windows itself differs and the Linux
// layer keeps its own rule on purpose, or Wine differs from Windows and the
// Linux layer follows Windows. Wine is run as an ordinary user: as root it
// lets every file be written, read-only or not. Every outcome is printed as
// "table | case | outcome[ | why: reason]", so that the two runs can be put
// side by side (scripts/test-windows).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <system_error>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/FolderIdentity.h"
#include "platform/NamedMutex.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "platform/RegistryKey.h"
#include "platform/System.h"
#include "tests/support/TempDir.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

using namespace platform;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

#ifdef _WIN32
// A constant rather than only a macro, so both branches of the outcome check compile on every
// system.
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

// The variable is set in this process so that a started program inherits it; the process case sets
// it to empty again afterwards.
void SetVariable(const char* name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name, value.c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

// Cases pass paths through Win so the layer gets Windows separators on both systems; on Linux this
// checks that backslashes are taken as separators.
std::string Win(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

std::string Error(uint32_t code) { return "error " + std::to_string(code); }
// The File from an Open passed in is a temporary that lives to the end of the full expression, so
// it is closed only after LastError has been read.
std::string Result(bool ok) { return ok ? "ok" : Error(LastError()); }

// The separator goes only between items; an empty list gives "", which several expected outcomes
// depend on.
std::string Join(const std::vector<std::string>& items, const char* between = ",") {
  std::string text;
  for (size_t i = 0; i < items.size(); ++i) text += (i ? between : "") + items[i];
  return text;
}

// A failed listing becomes its error text, so a missing folder is an outcome like any other; the
// expected strings depend on the order List returns names in.
std::string Names(const std::string& folder, const std::string& pattern = "*") {
  std::vector<std::string> names;
  if (!Fs().List(folder, pattern, &names)) return Error(LastError());
  return Join(names);
}

// One Read of at most 256 bytes, which is enough for the few bytes the cases write; open and read
// failures come back as error text.
std::string Content(const std::string& path) {
  std::unique_ptr<File> file = Fs().Open(path, OpenMode::Read);
  if (!file) return Error(LastError());
  char buffer[256];
  uint32_t got = 0;
  if (!file->Read(buffer, sizeof(buffer), &got)) return Error(LastError());
  return std::string(buffer, got);
}

// The folder of the table's registry keys, removed at the end.
const std::string kTableKey = "Software\\OstrendPlatformTable\\Run" + std::to_string(CurrentProcessId());

// The per-user store for the table: the real registry on Windows, a store of
// its own in a temporary folder elsewhere.
class TableStore {
 public:
  // Off Windows, the store is a database file in the store's own temporary folder, and the
  // ScopedRegistry is built over it for the suite's lifetime. On Windows nothing is opened and the
  // real per-user registry is used.
  TableStore() {
#ifndef _WIN32
    store = OpenSqliteRegistry(folder / "registry.db");
    use = std::make_unique<ScopedRegistry>(*store);
#endif
  }
  // On Windows the whole parent key is deleted, which takes with it this run's key named by
  // process id; elsewhere the store goes away with its folder.
  ~TableStore() {
#ifdef _WIN32
    ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\OstrendPlatformTable");
#endif
  }

 private:
  // Members are destroyed in reverse order: use, then store, then folder. So the database is
  // closed before its temporary folder is removed.
  TempDir folder;
  std::unique_ptr<Registry> store;
  std::unique_ptr<ScopedRegistry> use;
};

// Type, size, then each byte: printable ASCII as itself and any other byte as a backslash and its
// decimal value. The NUL after "abc" shows as "\0", and 0x12345678 stored low byte first shows as
// "xV4\18", with 0x78, 0x56 and 0x34 printable and 0x12 written as 18.
std::string Query(RegKey key, const std::string& name) {
  uint32_t type = kRegNone;
  std::vector<uint8_t> data;
  const uint32_t error = Reg().QueryValue(key, name, &type, &data);
  if (error != kErrorSuccess) return Error(error);
  std::string text = "type " + std::to_string(type) + ", " + std::to_string(data.size()) + " bytes:";
  for (uint8_t byte : data) text += byte >= 0x20 && byte < 0x7F ? std::string(1, char(byte)) : "\\" + std::to_string(byte);
  return text;
}

// The probe program (tests/probe) copied to path.
bool PlaceProbe(const std::string& path) {
  // The probe is expected beside the running test program, and the suffix macro is joined to the
  // literal at compile time.
  const std::string probe = FolderOf(Fs().ProgramPath()) + "/ostrend_platform_probe" OSTREND_EXE_SUFFIX;
  // The false flag lets the copy replace a file already at path, as the copy cases show for the
  // same argument.
  return CreateFolders(FolderOf(path)) && Fs().Copy(probe, path, false);
}

// Waits (at most 20 s) for the probe's report in folder; its lines from the
// given one on, joined by "|", or "no report".
std::string ProbeReport(const std::string& folder, size_t from) {
  const std::string out = folder + "/probe.out";
  // The report appears whole (renamed into place), but under Wine a read just
  // after the rename can come back short: read again until it has its lines.
  const auto complete = [from](const std::string& text) {
    // A report counts as complete once it has at least `from` newlines; with from 0, any text at
    // all is enough.
    return !text.empty() && static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) >= from;
  };
  std::string text;
  // 4000 tries with 5 ms sleeps give roughly 20 seconds; the loop ends as soon as the report is
  // complete.
  for (int i = 0; i < 4000 && !complete(text); ++i) {
    if (FileExists(out)) text = ReadFile(out);
    if (!complete(text)) SleepMs(5);
  }
  // Only an empty text means no report; an incomplete one is still split and judged below.
  if (text.empty()) return "no report";
  // The report is removed once read, so a later report in the same folder is not taken for this
  // one.
  Fs().Delete(out);
  std::vector<std::string> lines;
  size_t start = 0;
  // Each line runs up to its '\n'; after the final newline, start equals the size and the loop
  // stops, so no empty last line is added.
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (lines.size() < from) return "short report";
  // The first `from` lines are skipped and the rest joined with "|": lines "a", "b", "x", "y" with
  // from 2 give "x|y".
  return Join(std::vector<std::string>(lines.begin() + static_cast<long>(from), lines.end()), "|");
}

const std::string kProbeName = std::string("probe") + OSTREND_EXE_SUFFIX;

// Makes link a symbolic link to the file target; "" or why not.
std::string MakeLink(const std::string& target, const std::string& link) {
#ifdef _WIN32
  // The wide-character API needs backslash separators and a wide string.
  const auto wide = [](const std::string& path) { return NarrowToWide(Win(path)); };
  // Without administrator rights only with the unprivileged flag (developer mode).
  if (::CreateSymbolicLinkW(wide(link).c_str(), wide(target).c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    return "";
  }
  // The reason becomes the case's outcome, so a system that cannot make links shows why in the
  // printed table instead of a bare mismatch.
  return "no link: error " + std::to_string(::GetLastError());
#else
  std::error_code failed;
  // The error_code overload reports failure without throwing.
  std::filesystem::create_symlink(target, link, failed);
  return failed ? "no link: " + failed.message() : "";
#endif
}

// Whether path is a link itself.
bool IsLink(const std::string& path) {
#ifdef _WIN32
  const DWORD attributes = ::GetFileAttributesW(NarrowToWide(Win(path)).c_str());
  // Any reparse point counts here, not only a symbolic link.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
#else
  // is_symlink looks at the path itself without following the link.
  return std::filesystem::is_symlink(path);
#endif
}

// A table row. `expected` holds on Linux, and on Windows too unless `underWine` is set; `why` is
// printed with the outcome and shown when a check fails.
struct Case {
  const char* name;
  std::function<std::string(TempDir&)> run;
  std::string expected;
  // The outcome under Wine where it differs, and why.
  std::string underWine = "";
  // An empty default lets the printer skip the why part by testing its first character.
  const char* why = "";
};

// Files and names.
std::vector<Case> FileCases() {
  // Each case gets a fresh temporary folder and reports several steps as one line, separated by ";
  // ", so a single comparison checks them all.
  return {
      {"OpenInOtherLetterCase",
       [](TempDir& d) {
         // Written in one letter case and read back through another, with backslashes, so the
         // Linux layer must match names regardless of case.
         WriteFile(d / "Data/Sub/File.TXT", "f");
         return Content(Win(d / "DATA\\sub\\file.txt"));
       },
       "f"},
      {"NewFileInExistingFolderOfOtherCase",
       [](TempDir& d) {
         CreateFolders(d / "Install/Data");
         auto file = Fs().Open(Win(d / "install\\DATA\\New.Bin"), OpenMode::CreateAlways);
         if (!file) return Error(LastError());
         file.reset();
         // List returns files only (the folder.dl- folder is left out in a listing case below). So
         // the empty first part means nothing was made in Install itself, and the second part
         // shows the file inside the existing Data with its own case.
         std::string text = Names(d / "Install");
         return text + "; " + Names(d / "Install/Data");
       },
       "; New.Bin"},
      {"StatMissingFile", [](TempDir& d) { FileInfo info; return Result(Fs().Stat(d / "missing", &info)); },
       "error 2"},
      {"StatInMissingFolder",
       [](TempDir& d) { FileInfo info; return Result(Fs().Stat(d / "nowhere/missing", &info)); }, "error 3"},
      {"NamesInAMissingFolder",
       [](TempDir& d) {
         // src exists so that the move and copy into the missing folder fail for the folder, not
         // for a missing source.
         WriteFile(d / "src", "x");
         std::string text = "open " + Result(Fs().Open(d / "nowhere/f", OpenMode::CreateAlways) != nullptr);
         text += "; delete " + Result(Fs().Delete(d / "nowhere/f"));
         text += "; move into " + Result(Fs().Move(d / "src", d / "nowhere/f", true));
         text += "; copy into " + Result(Fs().Copy(d / "src", d / "nowhere/f", false));
         text += "; copy from " + Result(Fs().Copy(d / "nowhere/f", d / "dst", false));
         return text + "; read-only " + Result(Fs().SetReadOnly(d / "nowhere/f", true));
       },
       "open error 3; delete error 3; move into error 3; copy into error 3; copy from error 3; read-only error 3"},
      {"OpenMissingFile", [](TempDir& d) { return Result(Fs().Open(d / "missing", OpenMode::Read) != nullptr); },
       "error 2"},
      {"OpenFolderAsFile",
       [](TempDir& d) {
         CreateFolders(d / "folder");
         // A folder opened as a file is refused rather than returning a handle.
         return Result(Fs().Open(d / "folder", OpenMode::Read) != nullptr);
       },
       "error 5"},
      {"ReadOnlyFileRefusesWriting",
       [](TempDir& d) {
         WriteFile(d / "ro.dat", "x");
         // The flag is set through another case and backslashes, and Stat through the first name
         // then shows it on the same file.
         Fs().SetReadOnly(Win(d / "RO.DAT"), true);
         FileInfo info;
         Fs().Stat(d / "ro.dat", &info);
         std::string text = info.readOnly ? "read-only" : "writable";
         text += "; read-write " + Result(Fs().Open(d / "ro.dat", OpenMode::ReadWrite) != nullptr);
         // CreateAlways is refused as well, so a read-only file is not emptied; the content check
         // below confirms it.
         text += "; create " + Result(Fs().Open(d / "ro.dat", OpenMode::CreateAlways) != nullptr);
         text += "; read " + Result(Fs().Open(d / "ro.dat", OpenMode::Read) != nullptr);
         return text + "; content " + Content(d / "ro.dat");
       },
       "read-only; read-write error 5; create error 5; read ok; content x"},
      {"ReadOnlyFileIsNotDeletedButForcedDeletionWorks",
       [](TempDir& d) {
         WriteFile(d / "ro.dat", "x");
         Fs().SetReadOnly(d / "ro.dat", true);
         // A plain Delete fails and the file stays; only DeleteFileForced, reached through other
         // letter case, removes it.
         std::string text = "delete " + Result(Fs().Delete(d / "ro.dat"));
         text += "; exists " + std::to_string(FileExists(d / "ro.dat"));
         text += "; forced " + Result(DeleteFileForced(Win(d / "RO.dat")));
         return text + "; exists " + std::to_string(FileExists(d / "ro.dat"));
       },
       "delete error 5; exists 1; forced ok; exists 0"},
      {"DeleteMissingFileAndFolder",
       [](TempDir& d) {
         CreateFolders(d / "folder");
         std::string text = Result(Fs().Delete(d / "missing"));
         // Delete refuses a folder rather than removing it, with a different code from a missing
         // file.
         return text + "; " + Result(Fs().Delete(d / "folder"));
       },
       "error 2; error 5"},
      {"MoveWithoutReplaceOntoExisting",
       [](TempDir& d) {
         WriteFile(d / "src", "new");
         WriteFile(d / "dst", "old");
         // Without replace, an existing target is kept untouched and the move fails.
         std::string text = Result(Fs().Move(d / "src", d / "dst", false));
         return text + "; " + Content(d / "dst");
       },
       "error 183; old"},
      {"MoveReplacesExisting",
       [](TempDir& d) {
         WriteFile(d / "src", "new");
         WriteFile(d / "dst", "old");
         std::string text = Result(Fs().Move(d / "src", d / "dst", true));
         // Only dst is listed, so the source name is gone after the move.
         text += "; " + Names(d.Path());
         return text + "; " + Content(d / "dst");
       },
       "ok; dst; new"},
      {"MoveReplacesExistingNamedInOtherCase",
       [](TempDir& d) {
         WriteFile(d / "src", "new");
         WriteFile(d / "Dst", "old");
         std::string text = Result(Fs().Move(Win(d / "SRC"), Win(d / "DST"), true));
         text += "; " + Names(d.Path());
         // The listing shows "Dst": the existing file keeps its own name's case, not the "DST" the
         // move was given.
         return text + "; " + Content(d / "dst");
       },
       "ok; Dst; new"},
      {"MoveOntoReadOnlyTarget",
       [](TempDir& d) {
         WriteFile(d / "src", "new");
         WriteFile(d / "dst", "old");
         Fs().SetReadOnly(d / "dst", true);
         std::string text = Result(Fs().Move(d / "src", d / "dst", true));
         return text + "; " + Content(d / "dst");
       },
       "error 5; old", "ok; new",
       "Wine renames over a read-only file; Windows refuses with access denied, as the Linux layer does"},
      {"MoveMissingSource", [](TempDir& d) { return Result(Fs().Move(d / "missing", d / "other", true)); },
       "error 2"},
      {"CopyFailIfExists",
       [](TempDir& d) {
         WriteFile(d / "src", "new");
         WriteFile(d / "dst", "old");
         // A true flag makes Copy fail on an existing target, and its code differs from the one
         // Move gives in the same situation.
         std::string text = Result(Fs().Copy(d / "src", d / "dst", true));
         return text + "; " + Content(d / "dst");
       },
       "error 80; old"},
      {"CopyReplacesAndKeepsLastWriteTime",
       [](TempDir& d) {
         WriteFile(d / "src", "new");
         WriteFile(d / "dst", "old");
         // A sub-second part is included so the copy must keep more than whole seconds.
         const FileTime time = FileTimeFromUnix(1262304000, 123456700);
         Fs().SetLastWriteTime(d / "src", time);
         const std::string result = Result(Fs().Copy(d / "src", Win(d / "DST"), false));
         FileInfo info;
         Fs().Stat(d / "dst", &info);
         // The time is compared exactly, and the listing shows that copying onto "DST" made no
         // second file.
         return result + "; " + Names(d.Path()) + "; " + Content(d / "dst") + "; time kept " +
                std::to_string(info.lastWrite == time);
       },
       "ok; dst,src; new; time kept 1"},
      {"CopyOntoReadOnlyTarget",
       [](TempDir& d) {
         WriteFile(d / "src", "new");
         WriteFile(d / "dst", "old");
         Fs().SetReadOnly(d / "dst", true);
         std::string text = Result(Fs().Copy(d / "src", d / "dst", false));
         return text + "; " + Content(d / "dst");
       },
       "error 5; old"},
      {"CopyOntoItselfInOtherCase",
       [](TempDir& d) {
         WriteFile(d / "Same.dll", "content");
         // Copying a file onto itself under another case is refused, and the content survives
         // rather than being emptied.
         std::string text = Result(Fs().Copy(d / "Same.dll", d / "same.DLL", false));
         return text + "; " + Content(d / "Same.dll");
       },
       "error 32; content"},
      {"LastWriteTimeRoundTrips",
       [](TempDir& d) {
         WriteFile(d / "f", "x");
         std::string text;
         // Each time is set through another case and read back through the first name; one "1" per
         // exact match, so "111" means all three survived.
         for (FileTime time : {132223104000000000ull, 132223104012345670ull, 116444736000000000ull}) {
           Fs().SetLastWriteTime(Win(d / "F"), time);
           FileInfo info;
           Fs().Stat(d / "f", &info);
           text += std::to_string(info.lastWrite == time);
         }
         return text;
       },
       "111"},
      {"CreateFolderTwiceAndInMissingFolder",
       [](TempDir& d) {
         std::string text = Result(Fs().CreateFolder(d / "made"));
         text += "; " + Result(Fs().CreateFolder(d / "MADE"));
         // Unlike CreateFolders, CreateFolder makes no missing parents, and a second create in
         // another case finds the folder already there.
         return text + "; " + Result(Fs().CreateFolder(d / "nowhere/made"));
       },
       "ok; error 183; error 3"},
      {"RemoveFolderThatIsNotEmpty",
       [](TempDir& d) {
         WriteFile(d / "full/file", "x");
         std::string text = Result(Fs().RemoveFolder(d / "full"));
         // A non-empty folder is refused; a missing folder whose parent exists gives the
         // missing-file code, not the missing-path one.
         return text + "; " + Result(Fs().RemoveFolder(d / "missing"));
       },
       "error 145; error 2"},
      {"ListStarPatternWithoutRegardToCase",
       [](TempDir& d) {
         // "*.dl-" must match regardless of case and must not match d.dll, e.dl-.bak, x.dl or the
         // folder folder.dl-; in the result, "C.DL-" sorts before the lowercase names.
         for (const char* name : {"b.dl-", "a.dl-", "C.DL-", "d.dll", "e.dl-.bak", "x.dl"}) {
           WriteFile(d / (std::string("support/") + name), "x");
         }
         CreateFolders(d / "support/folder.dl-");
         return Names(Win(d / "SUPPORT"), "*.dl-");
       },
       "C.DL-,a.dl-,b.dl-"},
      {"ListQuestionMarkPattern",
       [](TempDir& d) {
         for (const char* name : {"a.dl-", "C.DL-", "d.dll", "x.dl", "yy.dll"}) {
           WriteFile(d / (std::string("support/") + name), "x");
         }
         // Each "?" takes exactly one character: x.dl has nothing for the last one and yy.dll has
         // two characters before the dot.
         return Names(d / "support", "?.DL?");
       },
       "C.DL-,a.dl-,d.dll"},
      {"ListMissingFolder", [](TempDir& d) { return Names(d / "nowhere"); }, "error 3"},
      // Nothing written through a name lands elsewhere: a link at the name,
      // or a file that has another name too, is refused by every opening for
      // writing; a new file replaces it, and a move never moves a link.
      {"WritingNeverGoesThroughALink",
       [](TempDir& d) {
         WriteFile(d / "outside", "kept");
         if (const std::string failed = MakeLink(d / "outside", d / "link"); !failed.empty()) return failed;
         // Each opening for writing is tried on the link, then a move; only CreateNew succeeds,
         // and the next line shows it left a plain file in place of the link.
         std::string text = "read-write " + Result(Fs().Open(d / "link", OpenMode::ReadWrite) != nullptr);
         text += "; open " + Result(Fs().Open(d / "link", OpenMode::OpenAlways) != nullptr);
         text += "; create " + Result(Fs().Open(d / "link", OpenMode::CreateAlways) != nullptr);
         text += "; move " + Result(Fs().Move(d / "link", d / "moved", true));
         text += "; new " + Result(Fs().Open(d / "link", OpenMode::CreateNew) != nullptr);
         text += "; now a link " + std::to_string(IsLink(d / "link"));
         return text + "; outside " + Content(d / "outside");
       },
       "read-write error 681; open error 681; create error 681; move error 681; new ok; now a link 0; outside kept",
       "read-write error 2; open ok; create ok; move ok; new ok; now a link 0; outside kept",
       "Wine cannot open a symbolic link itself (FILE_FLAG_OPEN_REPARSE_POINT finds nothing) and makes a file in "
       "its place; nothing is written through either way. Windows opens the link itself, which the layer refuses, "
       "as the Linux layer does"},
      {"WritingNeverGoesThroughASecondName",
       [](TempDir& d) {
         WriteFile(d / "outside", "kept");
         std::error_code failed;
         // The error_code overload reports a file system without hard links as this case's outcome
         // instead of throwing.
         std::filesystem::create_hard_link(d / "outside", d / "second", failed);
         if (failed) return "no second name: " + failed.message();
         std::string text = "read-write " + Result(Fs().Open(d / "second", OpenMode::ReadWrite) != nullptr);
         text += "; create " + Result(Fs().Open(d / "second", OpenMode::CreateAlways) != nullptr);
         text += "; new " + Result(Fs().Open(d / "second", OpenMode::CreateNew) != nullptr);
         // The empty text after "second" shows CreateNew gave that name a new empty file while
         // "outside" kept its bytes.
         return text + "; outside " + Content(d / "outside") + "; second " + Content(d / "second");
       },
       "read-write error 681; create error 681; new ok; outside kept; second "},
      {"CopyReplacesALinkAtTheTarget",
       [](TempDir& d) {
         WriteFile(d / "outside", "kept");
         WriteFile(d / "src", "new");
         if (const std::string failed = MakeLink(d / "outside", d / "dst"); !failed.empty()) return failed;
         std::string text = Result(Fs().Copy(d / "src", d / "dst", false));
         text += "; a link " + std::to_string(IsLink(d / "dst"));
         // The copy puts a plain file at dst; the link is gone and its target unchanged.
         return text + "; dst " + Content(d / "dst") + "; outside " + Content(d / "outside");
       },
       "ok; a link 0; dst new; outside kept"},
      // What a folder is, whatever the path it is reached by.
      {"FolderIdentityFollowsTheFolderNotItsPath",
       [](TempDir& d) {
         CreateFolders(d / "Folder/sub");
         CreateFolders(d / "Other");
         std::string one, same, through, other, missing;
         const bool found = FolderIdentity(d / "Folder", &one);
         // A trailing backslash and another letter case must give the same identity.
         FolderIdentity(Win(d / "FOLDER\\"), &same);
         // A path through sub and back up resolves to the same folder.
         FolderIdentity(d / "Folder/sub/..", &through);
         FolderIdentity(d / "Other", &other);
         std::string text = "found " + std::to_string(found) + "; same " + std::to_string(same == one);
         text += "; through sub " + std::to_string(through == one) + "; other " + std::to_string(other != one);
         // Only the first call's result is printed; the others are judged by comparing identities.
         return text + "; missing " + Result(FolderIdentity(d / "Missing", &missing));
       },
       "found 1; same 1; through sub 1; other 1; missing error 2"},
  };
}

// The per-user store.
std::vector<Case> RegistryCases() {
  // Creates or opens a subkey of this run's key with the given access. Create's result is not
  // checked, so a failure shows up as a mismatched outcome.
  auto key = [](const std::string& name, uint32_t access = kKeyAllAccess) {
    auto opened = std::make_shared<RegistryKey>();
    opened->Create(kHkeyCurrentUser, kTableKey + "\\" + name, access);
    return opened;
  };
  return {
      {"RegistryTextKeepsItsTerminatingNul",
       [key](TempDir&) {
         auto k = key("Text");
         // "abc" is stored with its NUL: Query, given the name in other case, reports 4 bytes, and
         // ReadString also returns the 4 bytes.
         k->WriteString("Text", "abc", true);
         std::string read;
         k->ReadString("Text", &read);
         return Query(k->Handle(), "text") + "; read " + std::to_string(read.size()) + " bytes";
       },
       "type 1, 4 bytes:abc\\0; read 4 bytes"},
      {"RegistryTextWithoutNulAndEmpty",
       [key](TempDir&) {
         auto k = key("Bare");
         // Raw SetValue stores the 3 bytes without a NUL, and an empty value with no bytes at all.
         Reg().SetValue(k->Handle(), "Bare", kRegSz, "abc", 3);
         Reg().SetValue(k->Handle(), "Empty", kRegSz, "", 0);
         std::string text = Query(k->Handle(), "Bare");
         return text + "; " + Query(k->Handle(), "Empty");
       },
       "type 1, 3 bytes:abc; type 1, 0 bytes:", "type 1, 4 bytes:abc\\0; type 1, 0 bytes:",
       "Windows counts the terminating NUL that follows text stored without it; the Linux store keeps the bytes "
       "as given. Deliberate: the system always stores its text with the NUL (RegistryKey::WriteString)"},
      {"RegistryTextBeyondAscii",
       [key](TempDir&) {
         auto k = key("Utf8");
         k->WriteString("Name", "caf\xC3\xA9", false);
         std::string read;
         k->ReadString("Name", &read);
         // Three ASCII letters and a two-byte sequence are 5 bytes; with the NUL that ReadString
         // keeps, 6.
         return std::to_string(read == std::string("caf\xC3\xA9\0", 6));
       },
       "1"},
      {"RegistryDword",
       [key](TempDir&) {
         auto k = key("Number");
         k->WriteDword("Number", 0x12345678, false);
         uint32_t number = 0;
         // Read back through the name in capitals; Query shows the number stored low byte first.
         k->ReadDword("NUMBER", &number);
         return Query(k->Handle(), "Number") + "; " + std::to_string(number == 0x12345678);
       },
       "type 4, 4 bytes:xV4\\18; 1"},
      {"RegistryKeysAndValuesWithoutRegardToCase",
       [key](TempDir&) {
         key("Tree\\Vendor\\Product")->WriteString("Name", "deep", false);
         RegistryKey again;
         // The nested path was created in one call, and is opened again with the whole path in
         // other case, this run's key included.
         const bool opened = again.Open(kHkeyCurrentUser, AsciiUpper(kTableKey) + "\\tree\\VENDOR\\pRoDuCt",
                                        kKeyQueryValue);
         std::string text;
         again.ReadString("NAME", &text);
         RegistryKey missing;
         return std::to_string(opened) + "; " + text.c_str() + "; missing " +
                std::to_string(missing.Open(kHkeyCurrentUser, kTableKey + "\\Tree\\Absent", kKeyQueryValue));
       },
       "1; deep; missing 0"},
      {"RegistryOpenMissingKey",
       [](TempDir&) {
         // The handle starts non-zero, so "handle 0" shows that a failed OpenKey clears it.
         RegKey opened = 123;
         std::string text = Error(Reg().OpenKey(kHkeyCurrentUser, kTableKey + "\\Absent", kKeyQueryValue, &opened));
         return text + "; handle " + std::to_string(opened);
       },
       "error 2; handle 0"},
      {"RegistryEnumerationInNameOrder",
       [key](TempDir&) {
         auto k = key("Marks");
         for (const char* name : {"b.vek", "C.vek", "a.vek", "B.VEK"}) k->WriteString(name, "x", false);
         std::vector<std::string> names;
         std::string name;
         // Values are enumerated by index until the call fails; the next index is the count found
         // so far.
         while (Reg().EnumValue(k->Handle(), static_cast<uint32_t>(names.size()), &name) == kErrorSuccess) {
           names.push_back(name);
         }
         // Four writes give three names: "B.VEK" went into the existing "b.vek" and kept its case.
         // The order is by name regardless of case.
         return Join(names);
       },
       "a.vek,b.vek,C.vek"},
      {"RegistryDeleteValueTwice",
       [key](TempDir&) {
         auto k = key("Delete");
         k->WriteString("Value", "x", false);
         std::string text = Error(Reg().DeleteValue(k->Handle(), "VALUE"));
         // Deleting through another case succeeds; the second delete finds nothing.
         return text + "; " + Error(Reg().DeleteValue(k->Handle(), "Value"));
       },
       "error 0; error 2"},
      {"RegistryHandlesCarryTheirAccess",
       [key](TempDir&) {
         key("Rights");
         RegKey query = 0, set = 0;
         Reg().OpenKey(kHkeyCurrentUser, kTableKey + "\\Rights", kKeyQueryValue, &query);
         Reg().OpenKey(kHkeyCurrentUser, kTableKey + "\\Rights", kKeySetValue, &set);
         // A four-byte value of 1, low byte first.
         const uint8_t one[4] = {1, 0, 0, 0};
         std::string text = "write with query " + Error(Reg().SetValue(query, "V", kRegDword, one, 4));
         text += "; write with set " + Error(Reg().SetValue(set, "V", kRegDword, one, 4));
         uint32_t type = 0;
         std::vector<uint8_t> data;
         text += "; read with set " + Error(Reg().QueryValue(set, "V", &type, &data));
         text += "; read with query " + Error(Reg().QueryValue(query, "V", &type, &data));
         RegKey child = 0;
         // Creating a subkey needs more than query access on the parent.
         text += "; subkey with query " + Error(Reg().CreateKey(query, "Child", kKeyAllAccess, &child));
         Reg().CloseKey(query);
         Reg().CloseKey(set);
         return text;
       },
       "write with query error 5; write with set error 0; read with set error 5; read with query error 0; "
       "subkey with query error 5",
       "write with query error 5; write with set error 0; read with set error 5; read with query error 0; "
       "subkey with query error 0",
       "Wine creates a subkey below a key opened without KEY_CREATE_SUB_KEY; Windows refuses with access denied, "
       "as the Linux store does"},
  };
}

// Whether a mutex of this process sees the name as taken by another owner.
std::string Probe(const std::string& name) {
  // A fresh handle in this process: "taken" means another handle or process holds the name, and
  // LastError is read right after Create.
  NamedMutex probe;
  bool exists = false;
  if (!probe.Create(name, &exists)) return Error(LastError());
  return exists ? "taken (" + Error(LastError()) + ")" : "free";
}

// The named mutex.
std::vector<Case> MutexCases() {
  // The process id in the name keeps concurrent runs apart; each case adds its own letter.
  const std::string name = "Local\\ostrend-table-" + std::to_string(CurrentProcessId());
  return {
      {"MutexAlreadyExistsForASecondHandle",
       [name](TempDir&) {
         NamedMutex first, second;
         bool exists = true;
         std::string text = Result(first.Create(name + "-a", &exists));
         text += " exists " + std::to_string(exists);
         text += "; second " + Result(second.Create(name + "-a", &exists));
         text += " exists " + std::to_string(exists) + " " + Error(LastError());
         text += " held " + std::to_string(second.Held());
         first.Release();
         // second, which found the name taken, is still alive here, yet the name is free once
         // first releases, so a handle that found the name taken does not hold it.
         return text + "; after release " + Probe(name + "-a");
       },
       "ok exists 0; second ok exists 1 error 183 held 0; after release free"},
      {"MutexHeldByAnotherProcessUntilItEnds",
       [name](TempDir& d) {
         const std::string mutex = name + "-b";
         if (!PlaceProbe(d / kProbeName)) return std::string("no probe");
         // The probe runs in its hold mode with the mutex name quoted.
         const std::string line = QuoteArgument(d / kProbeName) + " hold " + QuoteArgument(mutex);
         if (StartProcess(line, d.Path()) != kErrorSuccess) return Error(LastError());
         std::string text = "child " + ProbeReport(d.Path(), 2);
         text += "; here " + Probe(mutex);
         // The probe is told to end through this file; the loop below waits for the name to be
         // free.
         WriteFile(d / "probe.release", "");
         std::string after = "taken";
         // At most 2000 probes 5 ms apart, about 10 seconds.
         for (int i = 0; i < 2000 && after != "free"; ++i) {
           SleepMs(5);
           after = Probe(mutex);
         }
         return text + "; after it ended " + after;
       },
       "child held; here taken (error 183); after it ended free"},
  };
}

// Command lines: what the started program gets as its arguments. On Windows
// the program's own C runtime splits the line; elsewhere SplitCommandLine does.
std::vector<Case> CommandLineCases() {
  struct Line {
    const char* name;
    const char* arguments;
    const char* expected;
  };
  // Expected arguments are joined with "|". `\\"a b"` is one backslash from the pair and then a
  // quoted "a b"; `\\\"a` is one backslash from the first two and then a literal quote.
  const Line lines[] = {
      {"CommandLineBlanksAndTabs", "a b\tc  d", "a|b|c|d"},
      {"CommandLineQuotedBlanks", R"("a b" c)", "a b|c"},
      {"CommandLineQuotesInsideAWord", R"(x"a b"y)", "xa by"},
      {"CommandLineEmptyArguments", R"("" a "")", "|a|"},
      {"CommandLineUnterminatedQuote", R"("unterminated arg)", "unterminated arg"},
      {"CommandLineLiteralBackslashes", R"(a\b c\\d e\\)", R"(a\b|c\\d|e\\)"},
      {"CommandLineEscapedQuote", R"(\"a)", R"("a)"},
      {"CommandLineEvenBackslashesBeforeQuote", R"(\\"a b")", R"(\a b)"},
      {"CommandLineOddBackslashesBeforeQuote", R"(\\\"a)", R"(\"a)"},
      {"CommandLineFourBackslashesBeforeQuote", R"(\\\\"a b")", R"(\\a b)"},
      {"CommandLineEscapedQuoteInsideQuotes", R"("a\"b")", R"(a"b)"},
      {"CommandLineDoubledQuoteInsideQuotes", R"("a""b" c)", R"(a"b|c)"},
      {"CommandLineDoubledQuoteThenBlank", R"("a"" b" c)", R"(a" b|c)"},
  };
  std::vector<Case> cases;
  for (const Line& line : lines) {
    const std::string arguments = line.arguments;
    cases.push_back({line.name,
                     [arguments](TempDir& d) {
                       // The line is split here too. The outcome is what the probe received, and a
                       // difference from SplitCommandLine is appended, so both must agree with the
                       // expected value.
                       const std::vector<std::string> split = SplitCommandLine(arguments);
                       if (!PlaceProbe(d / kProbeName)) return std::string("no probe");
                       const std::string command = QuoteArgument(d / kProbeName, true) + " " + arguments;
                       if (StartProcess(command, d.Path()) != kErrorSuccess) return Error(LastError());
                       const std::string got = ProbeReport(d.Path(), 2);
                       return got + (got == Join(split, "|") ? "" : " (split here: " + Join(split, "|") + ")");
                     },
                     line.expected});
  }
  return cases;
}

// Starting programs.
std::vector<Case> ProcessCases() {
  return {
      {"StartInWorkingFolderWithInheritedVariable",
       [](TempDir& d) {
         if (!PlaceProbe(d / kProbeName)) return std::string("no probe");
         CreateFolders(d / "Work");
         SetVariable("OSTREND_PROBE", "inherited");
         // The working folder is given in Windows form with a trailing backslash.
         const uint32_t error = StartProcess(QuoteArgument(Win(d / kProbeName), true) + " one", Win(d / "Work") + "\\");
         // The variable is emptied again so later cases do not see it.
         SetVariable("OSTREND_PROBE", "");
         if (error != kErrorSuccess) return Error(error);
         const std::string report = ProbeReport(d / "Work", 0);
         // With from 0 the report is the working folder, the variable and the argument. A match is
         // shortened to "as given" so the printed line holds no temporary path that changes from
         // run to run.
         return report == d / "Work|inherited|one" ? std::string("as given") : report;
       },
       "as given"},
      {"StartUnquotedProgramWithBlanksInOtherCase",
       [](TempDir& d) {
         if (!PlaceProbe(d / ("My Games/data/" + kProbeName))) return std::string("no probe");
         // The program is unquoted, has blanks, is in other case and has a doubled separator, yet
         // the start must still find the file.
         const std::string program = Win(d / "my games") + "\\\\DATA\\" + kProbeName;
         const uint32_t error = StartProcess(program + " a \"b c\"", d.Path());
         if (error != kErrorSuccess) return Error(error);
         return ProbeReport(d.Path(), 2);
       },
       "a|b c"},
      {"StartMissingProgram",
       [](TempDir& d) {
         std::string text = Error(StartProcess(Win(d / "missing"), d.Path()));
         text += "; " + Error(StartProcess("\"" + Win(d / "missing") + "\" arg", d.Path()));
         // The program is missing unquoted, quoted with an argument, and as a bare name looked up
         // by the system; all three give the same code.
         return text + "; " + Error(StartProcess("ostrend-no-such-program-anywhere", d.Path()));
       },
       "error 2; error 2; error 2"},
      // The program's own command line as the layer reads it: every character
      // whole, whatever the system's code page.
      {"OwnArgumentsKeepEveryCharacter",
       [](TempDir& d) {
         if (!PlaceProbe(d / kProbeName)) return std::string("no probe");
         // Non-ASCII arguments and a final empty quoted one. The expected report is the raw line
         // as the program reads it, then each argument, the last one empty.
         const std::string arguments = "own -x \"\xc3\x84 \xc3\xbc\" \xe3\x82\xb2\xe3\x83\xbc\xe3\x83\xa0 \"\"";
         if (StartProcess(QuoteArgument(d / kProbeName, true) + " " + arguments, d.Path()) != kErrorSuccess) {
           return Error(LastError());
         }
         return ProbeReport(d.Path(), 2);
       },
       "own -x \"\xc3\x84 \xc3\xbc\" \xe3\x82\xb2\xe3\x83\xbc\xe3\x83\xa0 \"\"|own|-x|\xc3\x84 \xc3\xbc|\xe3\x82\xb2\xe3\x83\xbc\xe3\x83\xa0|"},
      // A program named by its file: the file is started even where a part of
      // its folder's name before a blank names another program.
      {"StartProgramByItsFileNotByAPrefix",
       [](TempDir& d) {
         // Decoys named "It's" and "It's" with the executable suffix are placed so that a start
         // splitting the path at its first blank would run one of them, which would then report
         // other arguments.
         if (!PlaceProbe(d / ("It's R&D 100% (x86)/" + kProbeName)) || !PlaceProbe(d / "It's") ||
             !PlaceProbe(d / ("It's" OSTREND_EXE_SUFFIX))) {
           return std::string("no probe");
         }
         CreateFolders(d / "Work");
         // StartProgram takes the program and its arguments apart, unlike StartProcess's single
         // line.
         const uint32_t error = StartProgram(Win(d / ("It's R&D 100% (x86)/" + kProbeName)), "a \"b c\"", d / "Work");
         if (error != kErrorSuccess) return Error(error);
         return ProbeReport(d / "Work", 2);
       },
       "a|b c"},
      {"StartProgramThatIsMissing",
       [](TempDir& d) {
         // The same decoys, so a missing program is not replaced by one found at a prefix of its
         // path.
         PlaceProbe(d / "It's");
         PlaceProbe(d / ("It's" OSTREND_EXE_SUFFIX));
         return Error(StartProgram(Win(d / "It's R&D 100% (x86)/missing.exe"), "", d.Path()));
       },
       "error 2"},
      {"StartFolderAsProgram",
       [](TempDir& d) {
         CreateFolders(d / "Some Folder");
         return Error(StartProcess("\"" + Win(d / "Some Folder") + "\" arg", d.Path()));
       },
       "error 2", "error 5",
       "Windows refuses a folder as a program with access denied. Deliberate: the caller only tells success "
       "from failure"},
      {"StartInMissingWorkingFolder",
       [](TempDir& d) {
         if (!PlaceProbe(d / kProbeName)) return std::string("no probe");
         return Error(StartProcess(QuoteArgument(d / kProbeName, true), d / "no-such-folder"));
       },
       "error 2", "error 267",
       "Windows names a missing working folder ERROR_DIRECTORY. Deliberate: the caller only tells success from "
       "failure"},
  };
}

// All groups, concatenated in a fixed order; case names become test names, so they must be unique.
std::vector<Case> AllCases() {
  std::vector<Case> all;
  for (auto group : {FileCases, RegistryCases, MutexCases, CommandLineCases, ProcessCases}) {
    for (Case& c : group()) all.push_back(std::move(c));
  }
  return all;
}

// The store is shared by all cases and made once for the suite, so the registry cases use it.
class PlatformTable : public ::testing::TestWithParam<Case> {
 protected:
  static void SetUpTestSuite() { store = std::make_unique<TableStore>(); }
  static void TearDownTestSuite() { store.reset(); }
  static std::unique_ptr<TableStore> store;
};
std::unique_ptr<TableStore> PlatformTable::store;

TEST_P(PlatformTable, SameOutcomeOnBothSystems) {
  const Case& c = GetParam();
  std::string outcome;
  {
    TempDir dir;
    outcome = c.run(dir);
  }
  // One line per case in the form the side-by-side comparison expects; the why part only where one
  // is given.
  std::cout << "table | " << c.name << " | " << outcome << (*c.why ? std::string(" | why: ") + c.why : "")
            << std::endl;
  // underWine replaces the expected outcome only in the Windows build; the Linux build always
  // checks `expected`.
  if (kWindows && !c.underWine.empty()) {
    EXPECT_EQ(outcome, c.underWine) << c.why;
  } else {
    EXPECT_EQ(outcome, c.expected) << c.why;
  }
}

// Test names come from the cases' names, so each must be unique.
INSTANTIATE_TEST_SUITE_P(Cases, PlatformTable, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
