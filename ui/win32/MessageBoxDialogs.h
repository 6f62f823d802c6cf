// A stand-in for the skinned message dialogs on Windows: each message is a
// system message box (MessageBoxW) owned by the host window, titled "Ostrend",
// its two lines one under the other. It keeps the contract of
// IntMessageDialogs, closing from another thread included (the box is found
// as it is made, by a CBT hook on the showing thread, and ended by a posted
// command), until the skinned dialog takes its place.
#pragma once
#include <windows.h>

#include <memory>
#include <optional>
#include <mutex>
#include <vector>

#include "ui/common/Dialogs.h"

namespace win32ui {

class CMessageBoxDialogs : public IntMessageDialogs {
 public:
  // owner: the window the boxes belong to (null: none); any thread may use it.
  explicit CMessageBoxDialogs(HWND owner) : owner(owner) {}

  MessageAnswer Show(const CMessageText& message) override;
  void Close(MessageAnswer answer) override;
  bool AnyOpen() override;

 private:
  struct COpen {
    HWND box = nullptr;  // once made
    std::optional<MessageAnswer> forced;  // the answer Close gave
  };
  // On the showing thread, from its CBT hook: the box being activated.
  static LRESULT CALLBACK OnCbt(int code, WPARAM wParam, LPARAM lParam);
  void Made(const std::shared_ptr<COpen>& open, HWND box);
  static void EndBox(HWND box, MessageAnswer answer);

  const HWND owner;
  std::mutex lock;  // guards opened and each COpen
  std::vector<std::shared_ptr<COpen>> opened;  // newest last
};

}  // namespace win32ui
