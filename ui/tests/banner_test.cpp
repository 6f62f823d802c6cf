// The banner view in a real window on a private Xvfb display, loading a page
// that nginx serves on loopback. Links that ask for a new window go to a
// stand-in default browser (a desktop entry registered for web addresses in a
// private XDG tree) that records what it is given.
#include <cstdint>
#include <gdk/gdk.h>
#include <gio/gio.h>
#include <glib-object.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ostrend/BuildConfig.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPort.h"
#include "ui/gtk/Banner.h"
#include "ui/tests/XvfbServer.h"

namespace {

using testsupport::NginxServer;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// Runs the main loop until done() holds. The limit only keeps a broken build
// from hanging; nothing here is measured.
template <class Done>
bool PumpUntil(Done done) {
  guint wake = g_timeout_add(20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  gint64 limit = g_get_monotonic_time() + 120 * G_USEC_PER_SEC;
  while (!done() && g_get_monotonic_time() < limit) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(wake);
  return done();
}

void RunCommand(const std::vector<std::string>& command) {
  std::vector<char*> argv;
  std::vector<std::string> args = command;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  gint status = 0;
  ASSERT_TRUE(g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                           nullptr, nullptr, &status, nullptr));
  ASSERT_TRUE(g_spawn_check_wait_status(status, nullptr));
}

// A page larger than the banner: three block links with new-window targets
// along its top edge.
std::string Page(uint16_t port) {
  return "<!DOCTYPE html><html><head><title>Ostrend banner</title><style>"
         "body { margin: 0 } a { display: block; position: absolute; top: 0; width: 100px; "
         "height: 60px; background: #468 }</style></head><body>"
         "<a id='web' target='_blank' style='left: 0' href='http://127.0.0.1:" +
         std::to_string(port) + "/news.html'>news</a>"
         "<a id='ftp' target='_blank' style='left: 120px' href='ftp://127.0.0.1/patch.exe'>ftp</a>"
         "<a id='mail' target='_blank' style='left: 240px' href='mailto:player@example.com'>mail</a>"
         "<div style='width: 3000px; height: 3000px'></div></body></html>";
}

class BannerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tree = std::make_unique<TempDir>();
    TempDir& t = *tree;
    // A private desktop whose default browser is the stand-in.
    setenv("XDG_DATA_HOME", (t / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (t / "config").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (t / "none").c_str(), 1);
    setenv("XDG_CACHE_HOME", (t / "cache").c_str(), 1);
    std::string browser = t / "browser";
    ASSERT_TRUE(WriteFile(browser, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + (t / "opened") + "'\n"));
    chmod(browser.c_str(), 0755);
    const char* schemes[] = {"http", "https", "ftp", "mailto"};
    std::string types;
    std::string defaults = "[Default Applications]\n";
    for (const char* scheme : schemes) {
      types += std::string("x-scheme-handler/") + scheme + ";";
      defaults += std::string("x-scheme-handler/") + scheme + "=standin.desktop\n";
    }
    ASSERT_TRUE(WriteFile(t / "data/applications/standin.desktop",
                          "[Desktop Entry]\nType=Application\nName=Stand-in\nNoDisplay=true\nExec=" +
                              browser + " %u\nMimeType=" + types + "\n"));
    ASSERT_TRUE(WriteFile(t / "config/mimeapps.list", defaults));

    display = std::make_unique<testsupport::CXvfb>();
    ASSERT_TRUE(display->Ok());
    setenv("DISPLAY", display->Display().c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));

    nginx = std::make_unique<NginxServer>(t / "site", 0, "types { text/html html; }");
    ASSERT_TRUE(nginx->Ok()) << nginx->Error();
    ASSERT_TRUE(WriteFile(t / "site/Ostrend/Launcher/LIVE/en/index.html", Page(nginx->Port())));
    ASSERT_TRUE(WriteFile(t / "site/news.html", "<title>news</title>"));
  }

  static void TearDownTestSuite() {
    nginx.reset();
    // The display stays open: closing GTK's default display after the view has
    // run makes the toolkit warn from its own teardown. Nothing talks to the
    // server after this, and the process ends soon after.
    display.reset();
    tree.reset();
  }

  void SetUp() override {
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_move(GTK_WINDOW(window), 0, 0);
    fixed = gtk_fixed_new();
    gtk_widget_set_size_request(fixed, 1024, 768);
    gtk_container_add(GTK_CONTAINER(window), fixed);
    gtk_widget_show_all(window);
    unlink((*tree / "opened").c_str());
  }

  void TearDown() override {
    banner.Destroy();
    if (window) gtk_widget_destroy(window);
  }

  std::string PageUrl() const {
    return "http://127.0.0.1:" + std::to_string(nginx->Port()) + "/Ostrend/Launcher/LIVE/en/index.html";
  }

  // Creates the banner and waits until the page has loaded.
  void Show(int kind) {
    ASSERT_TRUE(banner.Create(PageUrl(), 151, 133, 722, 391, fixed, kind));
    ASSERT_NE(banner.View(), nullptr);
    WebKitWebView* view = WEBKIT_WEB_VIEW(banner.View());
    bool finished = false;
    gulong handler = g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer flag) {
      if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(flag) = true;
    }), &finished);
    ASSERT_TRUE(PumpUntil([&] { return finished; }));
    g_signal_handler_disconnect(view, handler);
    // The title arrives from the page on its own, shortly after the load.
    ASSERT_TRUE(PumpUntil([&] { return webkit_web_view_get_title(view) != nullptr; }));
    ASSERT_TRUE(PumpUntil([&] { return gtk_widget_get_mapped(banner.View()); }));
  }

  std::string Evaluate(const std::string& script) {
    struct Result {
      bool done = false;
      std::string text;
    } result;
    webkit_web_view_evaluate_javascript(
        WEBKIT_WEB_VIEW(banner.View()), script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* answer, gpointer data) {
          auto* out = static_cast<Result*>(data);
          if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), answer, nullptr)) {
            char* text = jsc_value_to_string(value);
            out->text = text;
            g_free(text);
            g_object_unref(value);
          }
          out->done = true;
        },
        &result);
    EXPECT_TRUE(PumpUntil([&] { return result.done; }));
    return result.text;
  }

  // Clicks at x, y of the view with the given mouse button.
  void Click(int x, int y, int button) {
    int left = 0, top = 0, dx = 0, dy = 0;
    GtkWidget* top_level = gtk_widget_get_toplevel(banner.View());
    gdk_window_get_origin(gtk_widget_get_window(top_level), &left, &top);
    ASSERT_TRUE(gtk_widget_translate_coordinates(banner.View(), top_level, x, y, &dx, &dy));
    RunCommand({"xdotool", "mousemove", std::to_string(left + dx), std::to_string(top + dy), "click",
         std::to_string(button)});
  }

  std::string Opened() const { return ReadFile(*tree / "opened"); }

  static inline std::unique_ptr<TempDir> tree;
  static inline std::unique_ptr<testsupport::CXvfb> display;
  static inline std::unique_ptr<NginxServer> nginx;
  GtkWidget* window = nullptr;
  GtkWidget* fixed = nullptr;
  BannerBrowser banner;
};

TEST_F(BannerTest, ShowsThePageInsideThePatcherWindowAtItsPlace) {
  Show(101);
  WebKitWebView* view = WEBKIT_WEB_VIEW(banner.View());
  EXPECT_STREQ(webkit_web_view_get_title(view), "Ostrend banner");
  EXPECT_EQ(gtk_widget_get_parent(banner.View()), fixed);
  GtkAllocation place;
  gtk_widget_get_allocation(banner.View(), &place);
  EXPECT_EQ(place.x, 151);
  EXPECT_EQ(place.y, 133);
  EXPECT_EQ(place.width, 722);
  EXPECT_EQ(place.height, 391);
  bool served = false;
  for (const auto& request : nginx->Requests(1)) served |= request.uri == "/Ostrend/Launcher/LIVE/en/index.html";
  EXPECT_TRUE(served);
}

TEST_F(BannerTest, AnyOtherKindGetsAWindowOfItsOwnWithAFrame) {
  Show(0);
  GtkWidget* own = gtk_widget_get_toplevel(banner.View());
  ASSERT_TRUE(GTK_IS_WINDOW(own));
  EXPECT_NE(own, window);
  EXPECT_TRUE(gtk_window_get_decorated(GTK_WINDOW(own)));
  EXPECT_STREQ(webkit_web_view_get_title(WEBKIT_WEB_VIEW(banner.View())), "Ostrend banner");
  banner.Destroy();
  EXPECT_EQ(banner.View(), nullptr);
}

TEST_F(BannerTest, TheViewGoesWithThePatcherWindow) {
  Show(101);
  gtk_widget_destroy(window);
  window = nullptr;
  EXPECT_EQ(banner.View(), nullptr);
  EXPECT_FALSE(banner.Create(PageUrl(), 151, 133, 722, 391, gtk_label_new(""), 101)) << "needs a GtkFixed";
}

TEST_F(BannerTest, APageLargerThanTheBannerCannotScroll) {
  Show(101);
  EXPECT_EQ(Evaluate("getComputedStyle(document.documentElement).overflow"), "hidden");
  EXPECT_EQ(Evaluate("getComputedStyle(document.body).overflow"), "hidden");
  EXPECT_EQ(Evaluate("String(document.documentElement.scrollHeight > innerHeight)"), "true");
  EXPECT_EQ(Evaluate("String(innerWidth - document.documentElement.clientWidth)"), "0");
}

// The links are clicked in order: the refused ones first,
// the web link last. Once the stand-in browser has the web link, everything
// before it has been handled.
TEST_F(BannerTest, NewWindowLinksGoToTheDefaultBrowserOnlyWhenTheyAreWebAddresses) {
  Show(101);
  Click(170, 30, 1);  // ftp://
  Click(290, 30, 1);  // mailto:
  Click(50, 30, 1);   // http://
  std::string web = "http://127.0.0.1:" + std::to_string(nginx->Port()) + "/news.html\n";
  ASSERT_TRUE(PumpUntil([&] { return !Opened().empty(); }));
  EXPECT_EQ(Opened(), web);
  EXPECT_STREQ(webkit_web_view_get_uri(WEBKIT_WEB_VIEW(banner.View())), PageUrl().c_str());
  GList* windows = gtk_window_list_toplevels();
  for (GList* each = windows; each; each = each->next) {
    GtkWidget* other = GTK_WIDGET(each->data);
    EXPECT_TRUE(other == window || !gtk_widget_get_visible(other)) << "no new window inside the program";
  }
  g_list_free(windows);
}

// The view's context-menu signal is watched from its start (an emission hook
// runs before any handler), so the test knows when the right click has been
// handled; a menu the view would show then is up before the main loop runs dry.
TEST_F(BannerTest, ARightClickShowsNoContextMenu) {
  Show(101);
  const guint signal = g_signal_lookup("context-menu", WEBKIT_TYPE_WEB_VIEW);
  bool asked = false;
  const gulong hook = g_signal_add_emission_hook(
      signal, 0,
      [](GSignalInvocationHint*, guint, const GValue*, gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return TRUE;
      },
      &asked, nullptr);
  Click(400, 200, 3);
  const bool reached = PumpUntil([&] { return asked; });
  g_signal_remove_emission_hook(signal, hook);
  ASSERT_TRUE(reached);
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  GList* windows = gtk_window_list_toplevels();
  for (GList* each = windows; each; each = each->next) {
    GtkWidget* other = GTK_WIDGET(each->data);
    EXPECT_TRUE(other == window || !gtk_widget_get_visible(other)) << "a menu window is up";
  }
  g_list_free(windows);
  EXPECT_EQ(gtk_grab_get_current(), nullptr) << "a menu holds the grab";
}

TEST(BannerUrlTest, TheViewCarriesTheBuildsPortAndTheProbeLeavesItToTheSession) {
  std::string path = "/Ostrend/Launcher/LIVE/en/index.html";
  std::string host = buildconfig::kDownloadHost;
  EXPECT_EQ(BannerProbeUrl(), "http://" + host + path);
  std::string port = testsupport::PatcherPort() == 80 ? "" : ":" + std::to_string(testsupport::PatcherPort());
  EXPECT_EQ(BannerUrl(), "http://" + host + port + path);
}

}  // namespace
