#include "ui/win32/Text.h"

#include <cwctype>

#include "ui/resources/EmbeddedFont.h"

namespace win32ui {

namespace {

// The registration, removed when the process ends.
class CFontRegistration {
 public:
  CFontRegistration() {
    DWORD count = 0;
    handle = ::AddFontMemResourceEx(const_cast<uint8_t*>(kEmbeddedFont), static_cast<DWORD>(kEmbeddedFontSize),
                                    nullptr, &count);
    if (handle && count == 0) {
      ::RemoveFontMemResourceEx(handle);
      handle = nullptr;
    }
  }
  ~CFontRegistration() {
    if (handle) ::RemoveFontMemResourceEx(handle);
  }
  CFontRegistration(const CFontRegistration&) = delete;
  CFontRegistration& operator=(const CFontRegistration&) = delete;
  bool Ok() const { return handle != nullptr; }

 private:
  HANDLE handle = nullptr;
};

// Where the character that starts at at ends: past a surrogate pair whole.
size_t NextCharacter(const std::wstring& text, size_t at) {
  if (at >= text.size()) return text.size();
  if (IS_HIGH_SURROGATE(text[at]) && at + 1 < text.size() && IS_LOW_SURROGATE(text[at + 1])) return at + 2;
  return at + 1;
}

}  // namespace

bool RegisterUiFont() {
  static CFontRegistration registration;
  return registration.Ok();
}

CFontHandle MakeUiFont() {
  RegisterUiFont();
  LOGFONTW font{};
  font.lfHeight = -kUiFontEmPixels;  // negative: the em, not the cell
  font.lfWeight = FW_BOLD;
  font.lfCharSet = DEFAULT_CHARSET;
  font.lfOutPrecision = OUT_TT_ONLY_PRECIS;
  font.lfQuality = ANTIALIASED_QUALITY;
  font.lfPitchAndFamily = VARIABLE_PITCH | FF_SWISS;
  wcsncpy(font.lfFaceName, kUiFontFace, LF_FACESIZE - 1);
  return CFontHandle(::CreateFontIndirectW(&font));
}

int TextWidth(HDC dc, const std::wstring& text) {
  if (text.empty()) return 0;
  SIZE size{};
  if (!::GetTextExtentPoint32W(dc, text.data(), static_cast<int>(text.size()), &size)) return 0;
  return size.cx;
}

void DrawTextLine(HDC dc, const std::wstring& text, int x, int y, TextAlign align, COLORREF colour, int maxWidth) {
  if (text.empty()) return;
  const int mode = ::SetBkMode(dc, TRANSPARENT);
  const COLORREF previous = ::SetTextColor(dc, colour);
  if (align == TextAlign::LeftTop && maxWidth > 0) {
    TEXTMETRICW metrics{};
    ::GetTextMetricsW(dc, &metrics);
    RECT box{x, y, x + maxWidth, y + metrics.tmHeight};
    // DrawTextW may write the shortened text back only with DT_MODIFYSTRING.
    std::wstring copy = text;
    ::DrawTextW(dc, copy.data(), static_cast<int>(copy.size()), &box,
                DT_LEFT | DT_TOP | DT_SINGLELINE | DT_NOPREFIX | DT_NOCLIP | DT_END_ELLIPSIS);
  } else {
    UINT alignment = TA_LEFT | TA_TOP;
    if (align == TextAlign::CentreTop) alignment = TA_CENTER | TA_TOP;
    if (align == TextAlign::CentreBottom) alignment = TA_CENTER | TA_BOTTOM;
    const UINT before = ::SetTextAlign(dc, alignment | TA_NOUPDATECP);
    ::TextOutW(dc, x, y, text.data(), static_cast<int>(text.size()));
    ::SetTextAlign(dc, before);
  }
  ::SetTextColor(dc, previous);
  ::SetBkMode(dc, mode);
}

void DrawOutlinedLine(HDC dc, const std::wstring& text, int centreX, int y, COLORREF outline, COLORREF fill) {
  for (int dx = -2; dx <= 2; ++dx) {
    for (int dy = -2; dy <= 2; ++dy) DrawTextLine(dc, text, centreX + dx, y + dy, TextAlign::CentreTop, outline);
  }
  DrawTextLine(dc, text, centreX, y, TextAlign::CentreTop, fill);
}

std::vector<std::wstring> WrapText(HDC dc, const std::wstring& text, int wrapWidth) {
  std::vector<std::wstring> lines;
  std::wstring line;
  size_t i = 0;
  while (i < text.size()) {
    // The next word and the blanks before it.
    size_t start = i;
    while (start < text.size() && std::iswspace(text[start])) ++start;
    size_t end = start;
    while (end < text.size() && !std::iswspace(text[end])) ++end;
    std::wstring word = text.substr(start, end - start);
    const std::wstring candidate = line.empty() ? word : line + text.substr(i, end - i);
    i = end;
    if (TextWidth(dc, candidate) <= wrapWidth) {
      line = candidate;
      continue;
    }
    // The word starts a line of its own; the blanks before it go.
    if (!line.empty()) lines.push_back(line);
    // Wider than a line alone: as many characters a line as fit (one at
    // least), a character of two UTF-16 units never cut in half.
    while (NextCharacter(word, 0) < word.size() && TextWidth(dc, word) > wrapWidth) {
      size_t taken = NextCharacter(word, 0);
      for (size_t more = NextCharacter(word, taken);
           taken < word.size() && TextWidth(dc, word.substr(0, more)) <= wrapWidth; more = NextCharacter(word, more)) {
        taken = more;
      }
      lines.push_back(word.substr(0, taken));
      word.erase(0, taken);
    }
    line = word;
  }
  if (!line.empty() || lines.empty()) lines.push_back(line);
  return lines;
}

}  // namespace win32ui
