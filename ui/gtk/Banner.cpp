// The banner view: a WebKitWebView sized to the page's fixed banner area. Pages
// get no scroll bars and no context menu; a link that asks for a new window is
// handed to the desktop's default browser when it is a web address (http or
// https) and dropped otherwise, so a page can never make the program open local
// files or start other handlers.
#include "ui/gtk/Banner.h"

#include <gdk/gdk.h>
#include <gio/gio.h>
#include <glib-object.h>
#include <glib.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <string>


namespace {

constexpr int kChildKind = 101;

// The banner is a fixed-size picture of a page: nothing scrolls, whatever the
// page's own style says.
constexpr const char* kNoScrolling =
    "html, body { overflow: hidden !important; }\n"
    "::-webkit-scrollbar { display: none !important; }\n";

bool IsWebAddress(const char* uri) {
  const char* scheme = g_uri_peek_scheme(uri);  // lower-cased and interned, or null
  return scheme && (std::strcmp(scheme, "http") == 0 || std::strcmp(scheme, "https") == 0);
}

void OpenInDefaultBrowser(const char* uri) {
  if (!uri || !*uri || !IsWebAddress(uri)) return;
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri, nullptr, &error)) g_clear_error(&error);
}

// "create": the page asks for a new window (a link with a target of a new
// window, or a script). No view is made for it.
GtkWidget* OnCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  OpenInDefaultBrowser(request ? webkit_uri_request_get_uri(request) : nullptr);
  return nullptr;
}

gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
  return TRUE;  // handled: no menu
}

GtkWidget* MakeView() {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserStyleSheet* sheet =
      webkit_user_style_sheet_new(kNoScrolling, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                  WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
  webkit_user_content_manager_add_style_sheet(content, sheet);
  webkit_user_style_sheet_unref(sheet);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  g_object_unref(content);  // the view holds it
  g_signal_connect(view, "create", G_CALLBACK(OnCreate), nullptr);
  g_signal_connect(view, "context-menu", G_CALLBACK(OnContextMenu), nullptr);
  return view;
}

}  // namespace

BannerBrowser::BannerBrowser() = default;

BannerBrowser::~BannerBrowser() { Destroy(); }

bool BannerBrowser::Create(const std::string& url, int x, int y, int width, int height,
                           GtkWidget* parent, int kind) {
  if (view || (kind == kChildKind && !GTK_IS_FIXED(parent))) return false;
  GtkWidget* made = MakeView();
  if (!made) return false;
  // Whoever destroys the widgets (this object, or the window they sit in),
  // the pointers are cleared with them.
  auto forget = +[](GtkWidget* widget, gpointer self) {
    auto* banner = static_cast<BannerBrowser*>(self);
    if (banner->view == widget) banner->view = nullptr;
    if (banner->ownWindow == widget) banner->ownWindow = nullptr;
  };
  g_signal_connect(made, "destroy", G_CALLBACK(forget), this);
  view = made;
  gtk_widget_set_size_request(view, width, height);
  if (kind == kChildKind) {
    gtk_fixed_put(GTK_FIXED(parent), view, x, y);
  } else {
    ownWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    g_signal_connect(ownWindow, "destroy", G_CALLBACK(forget), this);
    gtk_window_set_title(GTK_WINDOW(ownWindow), "");
    gtk_window_set_decorated(GTK_WINDOW(ownWindow), TRUE);
    GtkWidget* top = parent ? gtk_widget_get_toplevel(parent) : nullptr;
    if (top && GTK_IS_WINDOW(top)) gtk_window_set_transient_for(GTK_WINDOW(ownWindow), GTK_WINDOW(top));
    gtk_window_set_default_size(GTK_WINDOW(ownWindow), width, height);
    gtk_window_move(GTK_WINDOW(ownWindow), x, y);
    gtk_container_add(GTK_CONTAINER(ownWindow), view);
  }
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str());
  gtk_widget_show(view);
  if (ownWindow) gtk_widget_show(ownWindow);
  return true;
}

void BannerBrowser::SetZoom(double zoom) {
  if (view) webkit_web_view_set_zoom_level(WEBKIT_WEB_VIEW(view), zoom);
}

void BannerBrowser::Destroy() {
  GtkWidget* outer = ownWindow ? ownWindow : view;
  if (!outer) return;
  if (view) g_signal_handlers_disconnect_by_data(view, this);
  if (ownWindow) g_signal_handlers_disconnect_by_data(ownWindow, this);
  view = nullptr;
  ownWindow = nullptr;
  gtk_widget_destroy(outer);
}
