// The Windows patcher program's own resources, read as the system reads them
// from ostrend-patcher.exe beside this test program: icon group 192 at the
// sizes the shell asks for, the version information, the application
// manifest, and the subsystem it asks for. Windows only: on other systems this file holds no test.
#ifdef _WIN32
#include <windows.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

#include "app/resources/Resources.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/System.h"

namespace {

// Builds the patcher's path from the folder of the running test program and widens it, because
// every Windows call in this file uses the W-suffixed forms.
std::wstring PatcherProgram() {
  return platform::NarrowToWide(platform::FolderOf(platform::Fs().ProgramPath()) + "/ostrend-patcher.exe");
}

// Deleter for Module, so the mapped image is released by FreeLibrary on every exit, including the
// early return an ASSERT makes.
struct FreeModule {
  void operator()(HMODULE module) const { ::FreeLibrary(module); }
};
using Module = std::unique_ptr<std::remove_pointer_t<HMODULE>, FreeModule>;

// Maps the executable only as a data and image-resource file: none of its code runs and no
// dependencies load, yet FindResource can read its resources. On failure the Module is null, which
// callers assert against.
Module LoadResources() {
  return Module(::LoadLibraryExW(PatcherProgram().c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
}

// The resource types, as numbers (whatever the character set of the build).
const LPCWSTR kIconType = MAKEINTRESOURCEW(3);         // RT_ICON
const LPCWSTR kIconGroupType = MAKEINTRESOURCEW(14);   // RT_GROUP_ICON
const LPCWSTR kManifestType = MAKEINTRESOURCEW(24);    // RT_MANIFEST

// A resource's bytes; empty when there is none.
std::string Resource(HMODULE module, LPCWSTR name, LPCWSTR type) {
  // A missing resource gives an empty string, so callers test emptiness instead of a handle.
  HRSRC found = ::FindResourceW(module, name, type);
  if (!found) return {};
  HGLOBAL loaded = ::LoadResource(module, found);
  const auto* bytes = static_cast<const char*>(::LockResource(loaded));
  // The std::string constructor copies the SizeofResource bytes, so the result does not depend on
  // the loaded module staying open.
  return bytes ? std::string(bytes, ::SizeofResource(module, found)) : std::string();
}

TEST(WindowsProgram, IconGroup192GivesAnIconAtEverySizeTheShellAsks) {
  Module module = LoadResources();
  ASSERT_TRUE(module) << ::GetLastError();
  // The group resource is only a directory of entries, each naming an RT_ICON resource id;
  // OSTREND_ICON comes from Resources.h.
  std::string group = Resource(module.get(), MAKEINTRESOURCEW(OSTREND_ICON), kIconGroupType);
  ASSERT_FALSE(group.empty());
  for (int size : {16, 32, 48}) {
    // Lets the system pick the best directory entry for this size, as the shell does (TRUE selects
    // icons, not cursors). It returns that entry's RT_ICON id, or 0 when nothing fits.
    const int id = ::LookupIconIdFromDirectoryEx(reinterpret_cast<PBYTE>(group.data()), TRUE, size, size, LR_DEFAULTCOLOR);
    ASSERT_NE(id, 0) << size;
    std::string image = Resource(module.get(), MAKEINTRESOURCEW(id), kIconType);
    // 0x00030000 is the format version this API expects; asking for exactly size×size makes the
    // width check below meaningful.
    HICON icon = ::CreateIconFromResourceEx(reinterpret_cast<PBYTE>(image.data()), static_cast<DWORD>(image.size()),
                                            TRUE, 0x00030000, size, size, LR_DEFAULTCOLOR);
    ASSERT_TRUE(icon) << size;
    ICONINFO info{};
    ASSERT_TRUE(::GetIconInfo(icon, &info));
    // GetObject fills the color bitmap's description; the checks need the delivered image to be
    // size pixels wide with 32 bits per pixel, for each of 16, 32 and 48.
    BITMAP bitmap{};
    ::GetObjectW(info.hbmColor, sizeof(bitmap), &bitmap);
    EXPECT_EQ(bitmap.bmWidth, size);
    EXPECT_EQ(bitmap.bmBitsPixel, 32);
    ::DeleteObject(info.hbmColor);
    ::DeleteObject(info.hbmMask);
    ::DestroyIcon(icon);
  }
}

TEST(WindowsProgram, VersionInformationNamesTheProgram) {
  const std::wstring program = PatcherProgram();
  DWORD ignored = 0;
  // A size of 0 means the file has no version resource.
  const DWORD size = ::GetFileVersionInfoSizeW(program.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::string info(size, '\0');
  ASSERT_TRUE(::GetFileVersionInfoW(program.c_str(), 0, size, info.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // The root query "\\" returns the fixed-size block; the signature check confirms it was parsed
  // as one.
  ASSERT_TRUE(::VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
  // The major version is the high word of dwFileVersionMS, so 1.x.x.x gives 1.
  EXPECT_EQ(HIWORD(fixed->dwFileVersionMS), 1u);
  // Reads one string from the named language and code-page block; a missing value comes back
  // empty, so the EXPECT reports a mismatch instead of dereferencing null.
  const auto text = [&](const wchar_t* name) {
    wchar_t* value = nullptr;
    UINT chars = 0;
    const std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    if (!::VerQueryValueW(info.data(), query.c_str(), reinterpret_cast<void**>(&value), &chars) || !value) return std::wstring();
    return std::wstring(value);
  };
  EXPECT_EQ(text(L"ProductName"), L"Ostrend");
  EXPECT_EQ(text(L"FileDescription"), L"Ostrend patcher");
  EXPECT_EQ(text(L"OriginalFilename"), L"ostrend-patcher.exe");
  EXPECT_EQ(text(L"FileVersion"), L"1.0.0.0");
}

TEST(WindowsProgram, TheManifestDeclaresWhatThePatcherNeeds) {
  Module module = LoadResources();
  ASSERT_TRUE(module);
  // An executable's own manifest is stored as RT_MANIFEST resource 1.
  const std::string manifest = Resource(module.get(), MAKEINTRESOURCEW(1), kManifestType);
  ASSERT_FALSE(manifest.empty());
  // A plain substring search on the raw bytes, so each fragment must appear exactly as written,
  // attribute order and quoting included.
  for (const char* part : {
           "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",                             // Windows 10 and 11
           "<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">PerMonitorV2",
           "<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true</longPathAware>",
           "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
           "<requestedExecutionLevel level=\"asInvoker\"",
           "version=\"1.0.0.0\"",
       }) {
    EXPECT_NE(manifest.find(part), std::string::npos) << part;
  }
}

// A program of the window subsystem: started by a double click it opens no
// console (the terminal front end attaches to its starter's when asked).
TEST(WindowsProgram, ThePatcherIsAWindowProgram) {
  // A file that fails to open reads as empty, and the size ASSERT below then stops the test.
  std::ifstream file(std::filesystem::path(PatcherProgram()), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Each length check comes before its memcpy, so both header copies stay inside the buffer.
  ASSERT_GT(bytes.size(), sizeof(IMAGE_DOS_HEADER));
  IMAGE_DOS_HEADER dos;
  std::memcpy(&dos, bytes.data(), sizeof(dos));
  ASSERT_EQ(dos.e_magic, IMAGE_DOS_SIGNATURE);
  // e_lfanew is the file offset of the NT headers, read from the DOS header.
  ASSERT_GE(bytes.size(), static_cast<size_t>(dos.e_lfanew) + sizeof(IMAGE_NT_HEADERS));
  IMAGE_NT_HEADERS nt;
  std::memcpy(&nt, bytes.data() + dos.e_lfanew, sizeof(nt));
  ASSERT_EQ(nt.Signature, IMAGE_NT_SIGNATURE);
  EXPECT_EQ(nt.OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
}

}  // namespace
#endif
