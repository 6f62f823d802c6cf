#include "platform/WindowList.h"

#include <X11/X.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "platform/Errors.h"

namespace platform {

namespace {

// Windows may vanish while they are examined; the errors that follow are
// expected and must not end the program (Xlib's default handler exits).
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};

struct XFreer {
  void operator()(unsigned char* data) const { XFree(data); }
};
using XData = std::unique_ptr<unsigned char, XFreer>;

// A property of 32-bit items (delivered by Xlib as longs): up to limit items.
bool ReadLongs(Display* display, Window window, Atom property, Atom type, long limit,
               std::vector<unsigned long>* values) {
  Atom actualType = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* raw = nullptr;
  if (XGetWindowProperty(display, window, property, 0, limit, False, type, &actualType, &format,
                         &count, &after, &raw) != Success) {
    return false;
  }
  XData data(raw);
  if (!raw || actualType != type || format != 32) return false;
  const auto* items = reinterpret_cast<const unsigned long*>(raw);
  values->assign(items, items + count);
  return true;
}

// The window's title: _NET_WM_NAME (UTF-8) when set, else WM_NAME.
std::string WindowTitle(Display* display, Window window, Atom netWmName, Atom utf8String) {
  Atom actualType = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* raw = nullptr;
  if (XGetWindowProperty(display, window, netWmName, 0, 1024, False, utf8String, &actualType,
                         &format, &count, &after, &raw) == Success) {
    XData data(raw);
    if (raw && actualType == utf8String && format == 8) {
      return std::string(reinterpret_cast<const char*>(raw), count);
    }
  }
  char* name = nullptr;
  if (XFetchName(display, window, &name) && name) {
    std::string title = name;
    XFree(name);
    return title;
  }
  return {};
}

// This machine's name, as clients write it into WM_CLIENT_MACHINE.
std::string HostName() {
  char name[256] = {};
  if (gethostname(name, sizeof(name) - 1) != 0) return {};
  return name;
}

// Whether the window says it belongs to a client on this machine. A process
// id is only meaningful there: on another machine it names some unrelated
// process of ours.
bool OnThisMachine(Display* display, Window window, const std::string& host) {
  XTextProperty machine{};
  if (host.empty() || !XGetWMClientMachine(display, window, &machine) || !machine.value) return false;
  const bool same = machine.format == 8 &&
                    std::string(reinterpret_cast<const char*>(machine.value), machine.nitems) == host;
  XFree(machine.value);
  return same;
}

}  // namespace

std::vector<TopWindow> FindWindowsByTitle(const std::string& title) {
  std::vector<TopWindow> found;
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return found;
  static std::mutex xLock;  // the error handler is process-wide
  std::lock_guard<std::mutex> hold(xLock);
  std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(name));
  if (!display) return found;
  const auto previous = XSetErrorHandler(IgnoreXError);

  Display* d = display.get();
  const Atom clientList = XInternAtom(d, "_NET_CLIENT_LIST", False);
  const Atom netWmName = XInternAtom(d, "_NET_WM_NAME", False);
  const Atom utf8String = XInternAtom(d, "UTF8_STRING", False);
  const Atom netWmPid = XInternAtom(d, "_NET_WM_PID", False);
  const std::string host = HostName();
  std::vector<unsigned long> windows;
  if (ReadLongs(d, DefaultRootWindow(d), clientList, XA_WINDOW, 65536, &windows)) {
    for (unsigned long window : windows) {
      if (WindowTitle(d, window, netWmName, utf8String) != title) continue;
      TopWindow top;
      top.id = window;
      std::vector<unsigned long> pid;
      if (OnThisMachine(d, window, host) && ReadLongs(d, window, netWmPid, XA_CARDINAL, 1, &pid) && !pid.empty()) {
        top.processId = static_cast<uint32_t>(pid[0]);
      }
      found.push_back(top);
    }
  }
  XSync(d, False);
  XSetErrorHandler(previous);
  return found;
}

bool TerminateProcessById(uint32_t processId) {
  if (processId == 0 || processId > static_cast<uint32_t>(INT32_MAX)) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  if (kill(static_cast<pid_t>(processId), SIGKILL) != 0) return FailWithErrno();
  return true;
}

}  // namespace platform
