#include "ui/gtk/DesktopFrontEnd.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdk.h>
#include <gdk/gdkkeysyms.h>
#include <glib-object.h>

#include "app/PatchStatus.h"
#include "app/Patcher.h"
#include "app/Procedure.h"
#include "net/LoopbackSettings.h"
#include "platform/Console.h"
#include "ui/common/Resources.h"
#include "ui/gtk/Banner.h"
#include "ui/gtk/Skin.h"

namespace {

// The program's icon (resource 192) as the desktop takes it; null when it
// does not decode.
GdkPixbuf* LoadIcon() {
  const ResourceImage stored = FindResourcePng(kIconImage);
  if (!stored.data) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return nullptr;
  GdkPixbuf* icon = nullptr;
  if (gdk_pixbuf_loader_write(loader, stored.data, stored.size, nullptr) && gdk_pixbuf_loader_close(loader, nullptr)) {
    icon = gdk_pixbuf_loader_get_pixbuf(loader);
    if (icon) g_object_ref(icon);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return icon;
}

}  // namespace

// The module's entry (see app/DesktopHook.h), found by its unmangled name.
extern "C" __attribute__((visibility("default"))) IntDesktopFrontEnd* OstrendCreateDesktopFrontEnd(
    PatchStatus& status, CPatcher& patcher, platform::ConsoleEvents& events) {
  g_set_prgname("ostrend-patcher");
  // The window places and shapes itself, which only X11 lets a program do; on
  // a Wayland desktop it runs through XWayland.
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  // After the toolkit's start, which sets a class of its own from the name.
  gdk_set_program_class(kDesktopName);
  return std::make_unique<CDesktopFrontEnd>(status, patcher, &events).release();
}

CDesktopFrontEnd::CDesktopFrontEnd(PatchStatus& status, CPatcher& patcher, platform::ConsoleEvents* events)
    : status(status), patcher(patcher), events(events) {
  if (events) signalWatcher = std::thread([this] { WatchSignals(); });
}

CDesktopFrontEnd::~CDesktopFrontEnd() {
  if (signalWatcher.joinable()) {
    stopWatching = true;
    events->Wake();
    signalWatcher.join();
  }
  {
    platform::CMutexLock hold(postLock);
    if (posted) g_source_remove(posted);
    posted = 0;
  }
  messages.SetOwner(nullptr);
  window.reset();
  if (host) gtk_widget_destroy(host);
  // Let the toolkit finish with the windows before the picture goes.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

void CDesktopFrontEnd::ShowPatcherWindow() {
  host = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* hostWindow = GTK_WINDOW(host);
  // No caption of its own; the desktop (task bar, window list) knows the
  // window by its class and icon name "Ostrend" and by its icon.
  gtk_window_set_title(hostWindow, "");
  gtk_window_set_decorated(hostWindow, FALSE);
  if (GdkPixbuf* icon = LoadIcon()) {
    gtk_window_set_icon(hostWindow, icon);
    g_object_unref(icon);
  }
  g_signal_connect(host, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer) {
                     gdk_window_set_icon_name(gtk_widget_get_window(widget), kDesktopName);
                   }), nullptr);
  gtk_widget_add_events(host, GDK_BUTTON_PRESS_MASK | GDK_KEY_PRESS_MASK | GDK_STRUCTURE_MASK);
  picture = LoadSkinPicture();
  if (!ApplySkin(host, picture, geometry)) {
    gtk_window_set_default_size(hostWindow, geometry.WindowWidth(), geometry.WindowHeight());
  }

  // The whole window drags like a caption.
  MoveOnBackgroundPress(host);
  // Enter and Alt+F4 (when the window gets it) do nothing; Escape asks the
  // cancel question; Alt+Print Screen leaves the clipboard empty.
  g_signal_connect(host, "key-press-event", G_CALLBACK(+[](GtkWidget* widget, GdkEventKey* event, gpointer data) -> gboolean {
                     auto* self = static_cast<CDesktopFrontEnd*>(data);
                     if (event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter) return TRUE;
                     if (event->keyval == GDK_KEY_Escape) {
                       if (self->window) self->window->OnEscape();
                       return TRUE;
                     }
                     if (event->keyval == GDK_KEY_F4 && (event->state & GDK_MOD1_MASK)) return TRUE;
                     // With Alt held, X delivers the Print Screen key as Sys_Req.
                     if ((event->keyval == GDK_KEY_Print || event->keyval == GDK_KEY_Sys_Req) &&
                         (event->state & GDK_MOD1_MASK)) {
                       gtk_clipboard_set_text(gtk_widget_get_clipboard(widget, GDK_SELECTION_CLIPBOARD), "", 0);
                     }
                     return FALSE;
                   }), this);
  // The window manager's close (Alt+F4, the taskbar's close) is the close
  // button: the cancel question. While a message is open it waits for that.
  g_signal_connect(host, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* self = static_cast<CDesktopFrontEnd*>(data);
                     if (self->window && !self->messages.AnyOpen()) AskToCancel(self->patcher, self->status, *self);
                     return TRUE;
                   }), this);
  g_signal_connect(host, "window-state-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer data) -> gboolean {
                     auto* self = static_cast<CDesktopFrontEnd*>(data);
                     if ((event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) &&
                         !(event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) && self->window) {
                       self->window->OnRestored();
                     }
                     return FALSE;
                   }), this);

  GtkWidget* layer = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(host), layer);
  window = std::make_unique<CMainDlg>(status, patcher, *this);
  window->Create(hostWindow, GTK_FIXED(layer), geometry);
  window->RefreshDirectStart();
  messages.SetOwner(hostWindow);
  gtk_widget_show_all(host);
  // Shown first; the banner follows when its page answers.
  window->ShowBannerWhenReachable(BannerProbeUrl(), net::ServerPort(), BannerUrl());
}

MessageAnswer CDesktopFrontEnd::ShowMessage(const std::wstring& line1, const std::wstring& line2, MessageKind kind) {
  return messages.Show(line1, line2, kind);
}

void CDesktopFrontEnd::RequestClose() {
  closeRequested = true;
  g_main_context_wakeup(nullptr);
}

void CDesktopFrontEnd::Run() {
  while (!closeRequested.load()) g_main_context_iteration(nullptr, TRUE);
  if (host) gtk_widget_hide(host);
}

void CDesktopFrontEnd::Request(unsigned areas) {
  if (!requests.Mark(areas)) return;  // already posted
  platform::CMutexLock hold(postLock);
  if (posted) return;
  posted = g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) -> gboolean {
        static_cast<CDesktopFrontEnd*>(data)->ApplyRequests();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

void CDesktopFrontEnd::ApplyRequests() {
  {
    platform::CMutexLock hold(postLock);
    posted = 0;
  }
  requests.Apply(window.get());
}

void CDesktopFrontEnd::WatchSignals() {
  while (!stopWatching.load()) {
    const unsigned seen = events->Wait(-1, false, nullptr);
    if (!(seen & (platform::ConsoleEvents::kInterrupt | platform::ConsoleEvents::kTerminate))) continue;
    // A signal cannot be asked: it is a confirmed cancel.
    messages.Close(MessageAnswer::Ok);
    CancelPatching(patcher, status);
  }
}
