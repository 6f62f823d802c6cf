// RAII for the GDI and USER handles the Windows window and its dialogs use:
// GDI objects (bitmaps, fonts, brushes, regions), memory and window device
// contexts, the paint of WM_PAINT, an object selected into a device context
// for a scope, and a window destroyed with its owner. Each releases its handle
// the way the system wants it released; none can be copied.
#pragma once
#include <windows.h>

#include <utility>

namespace win32ui {

// A GDI object (HBITMAP, HFONT, HBRUSH, HRGN, HPEN), deleted with its owner.
template <typename Handle>
class CGdiObject {
 public:
  CGdiObject() = default;
  explicit CGdiObject(Handle handle) : handle(handle) {}
  ~CGdiObject() { Reset(); }
  CGdiObject(CGdiObject&& other) noexcept : handle(std::exchange(other.handle, nullptr)) {}
  CGdiObject& operator=(CGdiObject&& other) noexcept {
    if (this != &other) {
      Reset();
      handle = std::exchange(other.handle, nullptr);
    }
    return *this;
  }
  CGdiObject(const CGdiObject&) = delete;
  CGdiObject& operator=(const CGdiObject&) = delete;

  Handle Get() const { return handle; }
  explicit operator bool() const { return handle != nullptr; }
  void Reset(Handle other = nullptr) {
    if (handle) ::DeleteObject(handle);
    handle = other;
  }
  // Gives the handle up (to a system call that takes it over).
  Handle Release() { return std::exchange(handle, nullptr); }

 private:
  Handle handle = nullptr;
};
using CBitmapHandle = CGdiObject<HBITMAP>;
using CFontHandle = CGdiObject<HFONT>;
using CBrushHandle = CGdiObject<HBRUSH>;
using CRegionHandle = CGdiObject<HRGN>;

// A memory device context compatible with another (null: the screen).
class CMemoryDC {
 public:
  explicit CMemoryDC(HDC compatibleWith = nullptr) : dc(::CreateCompatibleDC(compatibleWith)) {}
  ~CMemoryDC() {
    if (dc) ::DeleteDC(dc);
  }
  CMemoryDC(const CMemoryDC&) = delete;
  CMemoryDC& operator=(const CMemoryDC&) = delete;
  HDC Get() const { return dc; }
  explicit operator bool() const { return dc != nullptr; }

 private:
  HDC dc = nullptr;
};

// A window's (or, for null, the screen's) device context, GetDC/ReleaseDC.
class CWindowDC {
 public:
  explicit CWindowDC(HWND window) : window(window), dc(::GetDC(window)) {}
  ~CWindowDC() {
    if (dc) ::ReleaseDC(window, dc);
  }
  CWindowDC(const CWindowDC&) = delete;
  CWindowDC& operator=(const CWindowDC&) = delete;
  HDC Get() const { return dc; }
  explicit operator bool() const { return dc != nullptr; }

 private:
  HWND window;
  HDC dc;
};

// BeginPaint/EndPaint of one WM_PAINT.
class CPaintDC {
 public:
  explicit CPaintDC(HWND window) : window(window) { dc = ::BeginPaint(window, &paint); }
  ~CPaintDC() { ::EndPaint(window, &paint); }
  CPaintDC(const CPaintDC&) = delete;
  CPaintDC& operator=(const CPaintDC&) = delete;
  HDC Get() const { return dc; }
  const RECT& Area() const { return paint.rcPaint; }

 private:
  HWND window;
  PAINTSTRUCT paint{};
  HDC dc = nullptr;
};

// An object selected into a device context for a scope; the one it replaced
// is selected back.
class CSelection {
 public:
  CSelection(HDC dc, HGDIOBJ object) : dc(dc), previous(object ? ::SelectObject(dc, object) : nullptr) {}
  ~CSelection() {
    if (previous && previous != HGDI_ERROR) ::SelectObject(dc, previous);
  }
  CSelection(const CSelection&) = delete;
  CSelection& operator=(const CSelection&) = delete;

 private:
  HDC dc;
  HGDIOBJ previous;
};

// A window destroyed with its owner (on the thread that made it).
class CWindowHandle {
 public:
  CWindowHandle() = default;
  explicit CWindowHandle(HWND window) : window(window) {}
  ~CWindowHandle() { Reset(); }
  CWindowHandle(const CWindowHandle&) = delete;
  CWindowHandle& operator=(const CWindowHandle&) = delete;
  HWND Get() const { return window; }
  explicit operator bool() const { return window != nullptr; }
  void Reset(HWND other = nullptr) {
    if (window && ::IsWindow(window)) ::DestroyWindow(window);
    window = other;
  }

 private:
  HWND window = nullptr;
};

}  // namespace win32ui
