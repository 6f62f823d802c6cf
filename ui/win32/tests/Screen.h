// The screen read back under Wine: the system's screen device context copied
// into a bitmap of the test's own (Wine reads the X server's pixels), kept as
// a BMP file in ./screenshots when named. Also clicks and keys sent as the
// player's own input (SendInput: real X events under Wine).
#pragma once
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

struct CScreenRgb {
  int r = -1, g = -1, b = -1;
  uint32_t Packed() const { return static_cast<uint32_t>(r << 16 | g << 8 | b); }
  bool White() const { return r > 225 && g > 225 && b > 225; }
};

class CScreen {
 public:
  explicit CScreen(const std::string& name = "") {
    width = ::GetSystemMetrics(SM_CXSCREEN);
    height = ::GetSystemMetrics(SM_CYSCREEN);
    HDC screen = ::GetDC(nullptr);
    HDC copy = ::CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = ::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap && bits) {
      HGDIOBJ previous = ::SelectObject(copy, bitmap);
      if (::BitBlt(copy, 0, 0, width, height, screen, 0, 0, SRCCOPY | CAPTUREBLT)) {
        ::GdiFlush();
        pixels.assign(static_cast<const uint8_t*>(bits),
                      static_cast<const uint8_t*>(bits) + static_cast<size_t>(width) * height * 4);
      }
      ::SelectObject(copy, previous);
    }
    if (bitmap) ::DeleteObject(bitmap);
    ::DeleteDC(copy);
    ::ReleaseDC(nullptr, screen);
    if (!name.empty() && Ok()) Save(name, info.bmiHeader);
  }
  bool Ok() const { return !pixels.empty(); }
  int Width() const { return width; }
  int Height() const { return height; }
  CScreenRgb At(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height || pixels.empty()) return {};
    const uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 4];
    return CScreenRgb{p[2], p[1], p[0]};
  }

 private:
  void Save(const std::string& name, BITMAPINFOHEADER header) const {
    std::error_code ignored;
    std::filesystem::create_directories("screenshots", ignored);
    FILE* file = std::fopen(("screenshots/" + name + ".bmp").c_str(), "wb");
    if (!file) return;
    BITMAPFILEHEADER head{};
    head.bfType = 0x4D42;  // "BM"
    head.bfOffBits = sizeof(head) + sizeof(header);
    head.bfSize = static_cast<DWORD>(head.bfOffBits + pixels.size());
    std::fwrite(&head, sizeof(head), 1, file);
    std::fwrite(&header, sizeof(header), 1, file);
    // The screen's fourth byte is no alpha: opaque in the file.
    std::vector<uint8_t> opaque = pixels;
    for (size_t i = 3; i < opaque.size(); i += 4) opaque[i] = 0xFF;
    std::fwrite(opaque.data(), 1, opaque.size(), file);
    std::fclose(file);
  }

  int width = 0, height = 0;
  std::vector<uint8_t> pixels;  // blue, green, red, unused; rows top-down
};

// The mouse to x, y of the screen, and a click of its left button there.
inline void MoveMouse(int x, int y) {
  INPUT input{};
  input.type = INPUT_MOUSE;
  input.mi.dx = (x * 65535 + ::GetSystemMetrics(SM_CXSCREEN) / 2) / (::GetSystemMetrics(SM_CXSCREEN) - 1);
  input.mi.dy = (y * 65535 + ::GetSystemMetrics(SM_CYSCREEN) / 2) / (::GetSystemMetrics(SM_CYSCREEN) - 1);
  input.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  ::SendInput(1, &input, sizeof(input));
}
inline void MouseButton(bool down) {
  INPUT input{};
  input.type = INPUT_MOUSE;
  input.mi.dwFlags = down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP;
  ::SendInput(1, &input, sizeof(input));
}
inline void PressKey(WORD key) {
  INPUT inputs[2]{};
  inputs[0].type = inputs[1].type = INPUT_KEYBOARD;
  inputs[0].ki.wVk = inputs[1].ki.wVk = key;
  inputs[1].ki.dwFlags = KEYEVENTF_KEYUP;
  ::SendInput(2, inputs, sizeof(INPUT));
}

}  // namespace testsupport
