/*
 * Show adds an entry to opened and wraps MessageBoxW in a thread-local CBT hook that catches the
 * box's handle when it activates, then maps the pressed button to an answer. Close may run on any
 * thread: it sets the newest entry's forced answer and posts a command to its box, or Made ends
 * the box as soon as it appears. The mutex orders these threads.
 */
#include "ui/win32/MessageBoxDialogs.h"

#include <algorithm>
#include <string>

#include "app/FrontEnd.h"

namespace win32ui {

namespace {

// The dialogs and message being shown on this thread, for its hook.
thread_local CMessageBoxDialogs* hookOwner = nullptr;
// Kept as void so the anonymous namespace needs no private type; OnCbt casts it back.
thread_local std::shared_ptr<void> hookOpen;
thread_local HHOOK hook = nullptr;

}  // namespace

void CMessageBoxDialogs::EndBox(HWND box, MessageAnswer answer) {
  ::PostMessageW(box, WM_COMMAND, answer == MessageAnswer::Ok ? IDOK : IDCANCEL, 0);
}

void CMessageBoxDialogs::Made(const std::shared_ptr<COpen>& open, HWND box) {
  std::lock_guard<std::mutex> hold(lock);
  // Only the first activation records the box; later ones (the box activated again) change
  // nothing.
  if (open->box) return;
  open->box = box;
  // Closed before it was made: it ends at once.
  if (open->forced) EndBox(box, *open->forced);
}

LRESULT CALLBACK CMessageBoxDialogs::OnCbt(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_ACTIVATE && hookOwner && hookOpen) {
    hookOwner->Made(std::static_pointer_cast<COpen>(hookOpen), reinterpret_cast<HWND>(wParam));
  }
  return ::CallNextHookEx(hook, code, wParam, lParam);
}

MessageAnswer CMessageBoxDialogs::Show(const CMessageText& message) {
  auto open = std::make_shared<COpen>();
  {
    std::lock_guard<std::mutex> hold(lock);
    opened.push_back(open);
  }
  // One box at a time on a thread: the hook is this call's.
  CMessageBoxDialogs* const previousOwner = hookOwner;
  std::shared_ptr<void> previousOpen = hookOpen;
  const HHOOK previousHook = hook;
  hookOwner = this;
  hookOpen = open;
  hook = ::SetWindowsHookExW(WH_CBT, OnCbt, nullptr, ::GetCurrentThreadId());
  const std::wstring text = message.line2.empty() ? message.line1 : message.line1 + L"\n" + message.line2;
  const UINT buttons = message.kind == MessageKind::OkCancel ? MB_OKCANCEL : MB_OK;
  const int pressed = ::MessageBoxW(owner, text.c_str(), L"Ostrend", buttons | MB_SETFOREGROUND);
  if (hook) ::UnhookWindowsHookEx(hook);
  hook = previousHook;
  hookOpen = previousOpen;
  hookOwner = previousOwner;

  std::lock_guard<std::mutex> hold(lock);
  opened.erase(std::remove(opened.begin(), opened.end(), open), opened.end());
  // A forced answer wins over whichever button ended the box.
  if (open->forced) return *open->forced;
  if (pressed == IDOK) return MessageAnswer::Ok;
  // An OK-only box ended with IDCANCEL is read as Ok.
  if (pressed == IDCANCEL) return message.kind == MessageKind::OkCancel ? MessageAnswer::Cancel : MessageAnswer::Ok;
  return MessageAnswer::None;
}

void CMessageBoxDialogs::Close(MessageAnswer answer) {
  std::lock_guard<std::mutex> hold(lock);
  if (opened.empty()) return;
  const std::shared_ptr<COpen>& open = opened.back();
  // Only the newest box is closed, and only the first Close counts.
  if (open->forced) return;
  open->forced = answer;
  if (open->box) EndBox(open->box, answer);
}

bool CMessageBoxDialogs::AnyOpen() {
  std::lock_guard<std::mutex> hold(lock);
  return !opened.empty();
}

}  // namespace win32ui
