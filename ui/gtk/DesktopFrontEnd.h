// The desktop front end: the host window with the skin picture, the patcher
// window's elements on it (CMainDlg) and the message dialogs. The thread that
// builds it is the window thread and must be the one that runs it; the redraw
// requests, ShowMessage, CloseMessage and RequestClose may come from any
// thread, which then only sets flags and posts to the window thread.
#pragma once
#include <glib.h>
#include <gtk/gtk.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "app/DesktopHook.h"
#include "platform/ThreadSafety.h"
#include "ui/common/RedrawRequests.h"
#include "ui/gtk/Image.h"
#include "ui/gtk/MainDlg.h"
#include "ui/gtk/Messages.h"
#include "ui/gtk/Skin.h"

// The name the desktop shows for the window: its class and icon name.
inline constexpr char kDesktopName[] = "Ostrend";

class CDesktopFrontEnd : public IntDesktopFrontEnd {
 public:
  // After gtk_init. events (optional) delivers SIGINT and SIGTERM, each taken
  // as a confirmed cancel.
  CDesktopFrontEnd(PatchStatus& status, CPatcher& patcher, platform::ConsoleEvents* events);
  ~CDesktopFrontEnd() override;

  void RedrawStatus() override { Request(CRedrawRequests::kStatusArea); }
  void RedrawFileBar() override { Request(CRedrawRequests::kFileBarArea); }
  void RedrawOverallBar() override { Request(CRedrawRequests::kOverallBarArea); }
  void RefreshDirectStart() override { Request(CRedrawRequests::kDirectStartBox); }
  MessageAnswer ShowMessage(const std::wstring& line1, const std::wstring& line2, MessageKind kind) override;
  void CloseMessage(MessageAnswer answer) override { messages.Close(answer); }
  void RequestClose() override;

  void ShowPatcherWindow() override;
  void Run() override;

  // For tests: the host window, or null before ShowPatcherWindow.
  GtkWidget* HostWindow() const { return host; }
  // Where the picture's pixels lie in the host window.
  const CSkinGeometry& Geometry() const { return geometry; }

 private:
  // Any thread: marks areas; the window thread repaints them once.
  void Request(unsigned areas);
  // Window thread: the marked areas.
  void ApplyRequests();
  void WatchSignals();

  PatchStatus& status;
  CPatcher& patcher;
  platform::ConsoleEvents* events;
  CMessages messages;
  CSurface picture;
  CSkinGeometry geometry;
  GtkWidget* host = nullptr;
  std::unique_ptr<CMainDlg> window;

  CRedrawRequests requests;
  platform::CMutex postLock;
  guint posted OSTREND_GUARDED_BY(postLock) = 0;  // the pending ApplyRequests source, or 0
  std::atomic<bool> closeRequested{false};
  std::atomic<bool> stopWatching{false};
  std::thread signalWatcher;
};
