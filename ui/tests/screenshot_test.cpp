// What the desktop front end puts on the screen, read back from the screen: the
// whole window (skin, status line, bars, buttons, banner) in this process on an
// Xvfb of its own, without a compositor or window manager, over a root window
// of a colour the skin never uses. The banner's page is served by nginx on the
// port compiled into the program. Screenshots of the main states are kept in
// the build folder (screenshots/).
#include <cstdint>
#include <cstdlib>
#include <gdk/gdk.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <gtk/gtk.h>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/FrontEnd.h"
#include "app/PatchStatus.h"
#include "app/Patcher.h"
#include "app/Procedure.h"
#include "platform/System.h"
#include "tests/support/FaultServer.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPort.h"
#include "ui/common/Resources.h"
#include "ui/common/WindowText.h"
#include "ui/gtk/BannerProbe.h"
#include "ui/gtk/DesktopFrontEnd.h"
#include "ui/gtk/Image.h"
#include "ui/gtk/MainDlg.h"
#include "ui/gtk/Text.h"
#include "ui/tests/WindowChecks.h"
#include "ui/tests/XvfbServer.h"

// Last: Xlib's macros (None, Status, Bool) would clash with the headers above.
#include <gdk/gdkx.h>

namespace {

using testsupport::TempDir;
using testsupport::WriteFile;

constexpr uint32_t kRootColour = 0x30C030;    // never in the skin
constexpr uint32_t kBannerColour = 0x1EA05A;  // the served page's background

using windowchecks::CRgb;
using windowchecks::ResourceRgb;

// A screenshot of the whole Xvfb screen, kept as screenshots/name.png.
class CShot : public windowchecks::CScreenshot {
 public:
  CShot(const testsupport::CXvfb& xvfb, const std::string& name)
      : CScreenshot(xvfb, OSTREND_SCREENSHOT_DIR, name, kWidth, kHeight) {}

  static constexpr int kWidth = 1280, kHeight = 1024;  // the Xvfb screen
};

// The page: one colour all over, bigger than the banner.
std::string BannerPage() {
  return "<!DOCTYPE html><html><head><title>banner</title><style>body { margin: 0; background: #1ea05a }"
         "</style></head><body><div style='width: 900px; height: 500px'></div></body></html>";
}

class Screenshots : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    xvfb = std::make_unique<testsupport::CXvfb>();
    ASSERT_TRUE(xvfb->Ok());
    setenv("DISPLAY", xvfb->Display().c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    Display* display = gdk_x11_get_default_xdisplay();
    const Window root = DefaultRootWindow(display);
    XSetWindowBackground(display, root, kRootColour);
    XClearWindow(display, root);
    XFlush(display);
  }
  static void TearDownTestSuite() {
    // The display stays open (see the banner tests); the server goes.
    xvfb.reset();
  }

  void TearDown() override {
    frontEnd.reset();
    Pump(50);
  }

  // Serves the page at the banner's address, on the program's port, with the
  // extra server configuration given.
  void Serve(const std::string& page, const std::string& config = "") {
    ASSERT_TRUE(WriteFile(site / "Ostrend/Launcher/LIVE/en/index.html", page));
    nginx = std::make_unique<testsupport::NginxServer>(site / "", testsupport::PatcherPort(),
                                                       "types { text/html html; }\n" + config);
    ASSERT_TRUE(nginx->Ok()) << nginx->Error();
  }

  void Open() {
    frontEnd = std::make_unique<CDesktopFrontEnd>(status, patcher, nullptr);
    frontEnd->ShowPatcherWindow();
    ASSERT_TRUE(PumpUntil([&] { return gtk_widget_get_mapped(frontEnd->HostWindow()); }));
    gdk_window_get_origin(gtk_widget_get_window(frontEnd->HostWindow()), &left, &top);
    // The panel fits this screen as it is: picture pixels are screen pixels,
    // counted from the picture's corner.
    ASSERT_EQ(frontEnd->Geometry().scale, 1.0);
    left -= frontEnd->Geometry().left;
    top -= frontEnd->Geometry().top;
    Pump(200);
  }

  // Runs the window thread's loop for about ms milliseconds.
  static void Pump(int ms) {
    const gint64 end = g_get_monotonic_time() + ms * 1000;
    while (g_get_monotonic_time() < end) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      g_usleep(5000);
    }
  }
  // Pumps until holds(); the limit only keeps a broken build from hanging.
  template <class Holds>
  static bool PumpUntil(Holds holds, int limitSeconds = 60) {
    const gint64 end = g_get_monotonic_time() + limitSeconds * G_USEC_PER_SEC;
    while (!holds() && g_get_monotonic_time() < end) Pump(20);
    return holds();
  }

  // The mapped message dialog's place and size; false when none is mapped.
  static bool FindDialog(GdkRectangle* place) {
    bool found = false;
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next) {
      GtkWidget* widget = GTK_WIDGET(w->data);
      const char* title = gtk_window_get_title(GTK_WINDOW(widget));
      if (gtk_widget_get_mapped(widget) && title && std::string(title) == "Ostrend") {
        gdk_window_get_origin(gtk_widget_get_window(widget), &place->x, &place->y);
        place->width = gtk_widget_get_allocated_width(widget);
        place->height = gtk_widget_get_allocated_height(widget);
        found = true;
      }
    }
    g_list_free(windows);
    return found;
  }

  // Shows a message from another thread (as the procedure does), waits until
  // its dialog is drawn, and gives its place.
  GdkRectangle ShowFromProcedure(const std::wstring& line1, const std::wstring& line2, MessageKind kind) {
    answered = false;
    asker = std::thread([=, this] { answered = frontEnd->ShowMessage(line1, line2, kind) == MessageAnswer::Ok; });
    GdkRectangle place{};
    EXPECT_TRUE(PumpUntil([&] { return FindDialog(&place); }));
    Pump(300);
    FindDialog(&place);
    return place;
  }
  // Answers the message and waits until its dialog has gone from the screen.
  void Dismiss() {
    frontEnd->CloseMessage(MessageAnswer::Ok);
    EXPECT_TRUE(PumpUntil([&] { return answered.load(); }));
    if (asker.joinable()) asker.join();
    GdkRectangle place;
    EXPECT_TRUE(PumpUntil([&] { return !FindDialog(&place); }));
  }

  static inline std::unique_ptr<testsupport::CXvfb> xvfb;
  TempDir site;
  std::unique_ptr<testsupport::NginxServer> nginx;
  PatchStatus status;
  CPatcher patcher{"/nonexistent/install", "ostrend-patcher"};
  std::unique_ptr<CDesktopFrontEnd> frontEnd;
  int left = 0, top = 0;
  std::thread asker;
  std::atomic<bool> answered{false};  // the message shown was answered with OK
};

TEST_F(Screenshots, PatchingWithTheBannerShowsEveryElementInItsBox) {
  // Every text below is set in the font shipped with the program.
  ASSERT_TRUE(TextFontLoaded());
  Serve(BannerPage());
  // Four workers' file names: far wider than the status line.
  status.SetStatusText(
      L"data\\texture\\character_pack_02.vek, data\\texture\\terrain_pack_11.vek, "
      L"data\\sound\\ambient_pack_04.vek, data\\model\\monster_pack_07.vek");
  status.fileProgress = 0.25f;
  status.overallProgress = 0.75f;
  Open();
  // The banner arrives once its page answers.
  ASSERT_TRUE(PumpUntil([&] {
    return CShot(*xvfb, "patching").At(left + 151 + 361, top + 133 + 195).Packed() == kBannerColour;
  }));
  const CShot shot(*xvfb, "patching");
  ASSERT_TRUE(shot.Ok());

  // The banner shows the served page over its whole area, and nothing past it.
  for (auto [x, y] : {std::pair{151, 133}, {872, 133}, {151, 523}, {872, 523}}) {
    EXPECT_EQ(shot.At(left + x, top + y).Packed(), kBannerColour) << x << ", " << y;
  }
  EXPECT_NE(shot.At(left + 151 + 722, top + 300).Packed(), kBannerColour);

  // The status text: black letters inside the box, running up to its right
  // margin (cut, with the ellipsis there), and not one dark pixel past it.
  const int boxLeft = left + 151, boxTop = top + 525;
  int rightmostInk = -1;
  for (int y = boxTop + 6; y < boxTop + 28; ++y) {
    for (int x = boxLeft; x < boxLeft + 591; ++x) {
      if (shot.At(x, y).Dark()) rightmostInk = std::max(rightmostInk, x - boxLeft);
    }
  }
  EXPECT_GT(rightmostInk, 591 - 40) << "the text should run up to the box's margin";
  EXPECT_LE(rightmostInk, 591 - 10) << "the text reaches the box's edge";
  for (int y = boxTop; y < boxTop + 30; ++y) {
    for (int x = boxLeft + 591; x < left + 757; ++x) {
      // Past the box lies the skin, as it is.
      const CRgb skin = ResourceRgb(kSkinPicture, x - left, y - top);
      ASSERT_EQ(shot.At(x, y).Packed(), skin.Packed()) << "painted at " << x - left << ", " << y - top;
    }
  }

  // Each bar's fill ends where its fraction says: 506 x 0.25 and 506 x 0.75
  // pixels, read on the fill's second row, away from the percentage.
  struct CBar {
    int top, fillId, filled;
  };
  for (const CBar& bar : {CBar{566, 202, 126}, CBar{591, 200, 379}}) {
    const int row = 1;
    int firstUnfilled = -1;
    for (int i = 0; i < 506; ++i) {
      const int x = left + 232 + 3 + i, y = top + bar.top + 3 + row;
      if (shot.At(x, y).Packed() != ResourceRgb(bar.fillId, i, row).Packed()) {
        firstUnfilled = i;
        break;
      }
    }
    EXPECT_EQ(firstUnfilled, bar.filled) << "bar at " << bar.top;
  }
}

// The table both systems' windows are held to (ui/tests/WindowChecks.h; the
// Windows window's side is windows_window_test.cpp): each state's elements in
// their boxes, the texts whole or cut at the margin, the bars' fill following
// their fractions; with no banner page to be had, the banner's area shows the
// picture.
TEST_F(Screenshots, TheWindowShowsEachStateOfTheTable) {
  status.SetStatusText(L"");
  Open();
  for (const windowchecks::CWindowState& state : windowchecks::WindowStates()) {
    SCOPED_TRACE(state.name);
    status.SetStatusText(platform::NarrowToWide(state.statusText));
    status.fileProgress = state.fileProgress;
    status.overallProgress = state.overallProgress;
    frontEnd->RedrawStatus();
    frontEnd->RedrawFileBar();
    frontEnd->RedrawOverallBar();
    Pump(300);
    const windowchecks::CScreenshot shot(*xvfb, OSTREND_SCREENSHOT_DIR, std::string("table-gtk-") + state.name,
                                         CShot::kWidth, CShot::kHeight);
    ASSERT_TRUE(shot.Ok());
    int pictureLeft = 0, pictureTop = 0;
    ASSERT_TRUE(windowchecks::FindPicture(shot, CShot::kWidth, CShot::kHeight, &pictureLeft, &pictureTop));
    EXPECT_EQ(pictureLeft, left);
    EXPECT_EQ(pictureTop, top);
    EXPECT_EQ(windowchecks::Joined(windowchecks::CheckState(shot, left, top, state)), "");
  }
  // The banner's probe (nothing serves its page) has given up by now.
  Pump(2500);
  const windowchecks::CScreenshot shot(*xvfb, OSTREND_SCREENSHOT_DIR, "table-gtk-no-banner", CShot::kWidth,
                                       CShot::kHeight);
  EXPECT_EQ(windowchecks::Joined(windowchecks::CheckBannerSeeThrough(shot, left, top)), "");
}

TEST_F(Screenshots, WithoutACompositorOnlyThePanelIsShown) {
  Open();
  const CShot shot(*xvfb, "shape");
  ASSERT_TRUE(shot.Ok());
  // The panel spans 112..912 by 80..676 with rounded corners (radius 20); a
  // soft shadow surrounds it in the picture. On screen: the root's colour
  // right up to the panel's rim, then the panel, with no dark outline between.
  for (int y : {200, 378, 600}) {
    for (int x = 60; x < 112; ++x) EXPECT_EQ(shot.At(left + x, top + y).Packed(), kRootColour) << x << ", " << y;
    for (int x = 913; x < 960; ++x) EXPECT_EQ(shot.At(left + x, top + y).Packed(), kRootColour) << x << ", " << y;
    EXPECT_NE(shot.At(left + 113, top + y).Packed(), kRootColour);
  }
  for (int x : {300, 512, 800}) {
    for (int y = 40; y < 80; ++y) EXPECT_EQ(shot.At(left + x, top + y).Packed(), kRootColour) << x << ", " << y;
    for (int y = 677; y < 720; ++y) EXPECT_EQ(shot.At(left + x, top + y).Packed(), kRootColour) << x << ", " << y;
  }
  // The rounded corner is cut too.
  EXPECT_EQ(shot.At(left + 113, top + 81).Packed(), kRootColour);
  // The panel's rim keeps its bronze, not darkened by its edge's alpha.
  const CRgb rim = shot.At(left + 113, top + 378);
  EXPECT_GT(rim.r, 120) << rim.r << " " << rim.g << " " << rim.b;
}

// A message line wider than the dialog is shown whole: the dialog widens (and,
// for a line wider than the screen allows, wraps), and every letter lies
// inside it with a margin.
TEST_F(Screenshots, ALongMessageLineIsShownWhole) {
  Open();
  struct CCase {
    const char* shotName;
    std::wstring line1, line2;
    int minimumRows;  // rows of text in all
  };
  const CCase cases[] = {
      {"message", L"Ostrend is already running.", L"GameGuard is already running. Close the game and restart.", 2},
      {"message-wide",
       L"data\\texture\\a_very_long_folder_name_for_characters\\and_another_one_for_their_equipment\\"
       L"character_pack_with_a_long_name_02.vek Unable to download patch file",
       L"Please try again.", 2},
      // Wider than the screen: wrapped onto more rows.
      {"message-wrapped",
       L"data\\texture\\a_very_long_folder_name_for_characters\\and_another_one_for_their_equipment\\"
       L"and_a_third_one_for_the_seasonal_event_of_the_eastern_frontier\\and_a_fourth_for_good_measure\\"
       L"character_pack_with_a_long_name_02.vek Unable to download patch file",
       L"Please try again.", 3},
  };
  for (const CCase& c : cases) {
    SCOPED_TRACE(c.shotName);
    const GdkRectangle dialog = ShowFromProcedure(c.line1, c.line2, MessageKind::Ok);
    const CShot shot(*xvfb, c.shotName);
    ASSERT_TRUE(shot.Ok());
    EXPECT_GT(dialog.width, 303);
    const windowchecks::CTextExtent text = windowchecks::WhiteText(shot, dialog.x, dialog.y, dialog.width, dialog.height);
    // Both lines have letters, none closer than 14 pixels to a side (where the
    // background's text field begins).
    EXPECT_GE(text.rows, c.minimumRows);
    EXPECT_GE(text.leftmost, 14);
    EXPECT_LE(text.rightmost, dialog.width - 15);
    // Text and buttons still fit on the screen.
    EXPECT_GE(dialog.x, 0);
    EXPECT_LE(dialog.x + dialog.width, CShot::kWidth);
    Dismiss();
  }
}

TEST_F(Screenshots, TheCancelQuestion) {
  Serve(BannerPage());
  status.SetStatusText(L"data\\texture\\character_pack_02.vek");
  status.fileProgress = 0.4f;
  status.overallProgress = 0.6f;
  Open();
  ASSERT_TRUE(PumpUntil([&] {
    return CShot(*xvfb, "cancel-question").At(left + 151 + 361, top + 133 + 195).Packed() == kBannerColour;
  }));
  const GdkRectangle dialog = ShowFromProcedure(kCancelQuestion1, kCancelQuestion2, MessageKind::OkCancel);
  const CShot shot(*xvfb, "cancel-question");
  ASSERT_TRUE(shot.Ok());
  // The question fits the dialog as it is drawn; both buttons sit where they
  // belong, their normal images on screen.
  EXPECT_EQ(dialog.width, 303);
  EXPECT_EQ(dialog.height, 145);
  EXPECT_EQ(shot.At(dialog.x + 93 + 26, dialog.y + 112 + 2).Packed(), ResourceRgb(238, 26, 2).Packed());
  EXPECT_EQ(shot.At(dialog.x + 156 + 26, dialog.y + 112 + 2).Packed(), ResourceRgb(237, 26, 2).Packed());
  Dismiss();
  // Answered, the question leaves no trace: without a compositor, what it
  // covered (here all banner) is painted again, by itself.
  ASSERT_GE(dialog.x, left + 151);
  ASSERT_LE(dialog.x + dialog.width, left + 151 + 722);
  ASSERT_GE(dialog.y, top + 133);
  ASSERT_LE(dialog.y + dialog.height, top + 133 + 391);
  Pump(500);
  const CShot after(*xvfb, "cancel-question-answered");
  ASSERT_TRUE(after.Ok());
  int stale = 0;
  for (int y = dialog.y; y < dialog.y + dialog.height; y += 3) {
    for (int x = dialog.x; x < dialog.x + dialog.width; x += 3) {
      if (after.At(x, y).Packed() != kBannerColour) ++stale;
    }
  }
  EXPECT_EQ(stale, 0) << after.Path();
}

// The window does not wait for the banner: its page's host takes the request
// and never answers, yet the window is up while that request is still open;
// the probe then gives up by itself and the area stays see-through.
TEST_F(Screenshots, TheWindowAppearsWhileTheBannerHostHangs) {
  testsupport::FaultServer hanging([](const std::string&) {
    testsupport::FaultReply reply;
    reply.end = testsupport::FaultReply::End::Stall;
    return reply;
  });
  ASSERT_TRUE(hanging.Ok());
  Serve(BannerPage(), "location /Ostrend/Launcher/ { proxy_pass http://127.0.0.1:" +
                          std::to_string(hanging.Port()) + "; proxy_read_timeout 300s; }\n");
  Open();
  ASSERT_TRUE(PumpUntil([&] { return !hanging.Requests().empty(); }));
  // Up, while the probe is still on its first tries.
  EXPECT_TRUE(gtk_widget_get_mapped(frontEnd->HostWindow()));
  EXPECT_LT(hanging.Requests().size(), 10u);
  // Once the probe has given up, the banner area shows the skin's own field.
  Pump(static_cast<int>(CBannerProbe::kLimitMs) + 1000);
  const CShot shot(*xvfb, "banner-unreachable");
  ASSERT_TRUE(shot.Ok());
  EXPECT_EQ(shot.At(left + 151 + 361, top + 133 + 195).Packed(), ResourceRgb(kSkinPicture, 512, 328).Packed());
}

// The white ink on the lower (TOTAL) bar: its columns and rows, relative to the bar.
struct CInk {
  int left = 1 << 20, right = -1, top = 1 << 20, bottom = -1;
  int Width() const { return right - left + 1; }
};
CInk TotalBarInk(const CShot& shot, int left, int top) {
  CInk ink;
  for (int y = 0; y < 21; ++y) {
    for (int x = 0; x < 512; ++x) {
      if (!shot.At(left + 232 + x, top + 591 + y).White()) continue;
      ink.left = std::min(ink.left, x);
      ink.right = std::max(ink.right, x);
      ink.top = std::min(ink.top, y);
      ink.bottom = std::max(ink.bottom, y);
    }
  }
  return ink;
}

// While bytes flow, the TOTAL bar's text carries the rate and the time left
// after the percentage, in the same letters; once the transfer is over, the
// percentage stands alone again.
TEST_F(Screenshots, TheTotalBarShowsTheRateAndTheTimeLeftWhileBytesFlow) {
  ASSERT_TRUE(TextFontLoaded());
  status.fileProgress = 0.3f;
  status.overallProgress = 0.42f;
  Open();
  const CShot before(*xvfb, "total-percentage");
  ASSERT_TRUE(before.Ok());
  const CInk percent = TotalBarInk(before, left, top);
  ASSERT_GT(percent.Width(), 10);
  EXPECT_LT(percent.Width(), 60) << "only the percentage: " << before.Path();

  // 100 MiB to go at about 2.5 MiB/s: the text appears once a couple of
  // seconds of movement have been seen.
  status.transferTotal = 100u << 20;
  status.transferDone = 0;
  status.transferring = 1;
  CInk withRate;
  ASSERT_TRUE(PumpUntil(
      [&] {
        status.transferDone = status.transferDone.load() + (256u << 10);
        withRate = TotalBarInk(CShot(*xvfb, "total-rate"), left, top);
        return withRate.Width() > percent.Width() + 80;
      },
      30));
  Pump(100);
  const CShot shot(*xvfb, "total-rate");
  ASSERT_TRUE(shot.Ok());
  withRate = TotalBarInk(shot, left, top);
  // Centred on the bar like the percentage, on the same rows (the same font).
  // The shortest text after the percentage ("9 KB/s, 1 s left") is well over
  // 80 px; how long it is depends on the rate this run happened to show.
  EXPECT_GT(withRate.Width(), percent.Width() + 80) << shot.Path();
  EXPECT_LT(withRate.Width(), 500) << shot.Path();
  EXPECT_NEAR((withRate.left + withRate.right) / 2, 256, 6);
  // (A comma's tail may reach a little lower than the digits.)
  EXPECT_GE(withRate.bottom, percent.bottom);
  EXPECT_LE(withRate.bottom, percent.bottom + 3);
  EXPECT_NEAR(withRate.top, percent.top, 1);
  // The percentage still leads: its ink starts the text.
  EXPECT_LT(withRate.left, percent.left);

  status.transferring = 0;
  ASSERT_TRUE(PumpUntil([&] { return TotalBarInk(CShot(*xvfb, "total-after"), left, top).Width() < 60; }, 10));
  // The file bar never carries it.
  EXPECT_LT(TotalBarInk(shot, left, top - 25).Width(), 60);
}

// The pause button beside the bars, in the skin's colours, while bytes flow: a
// click pauses every transfer and the TOTAL bar says "paused" with the amount
// (the button then shows the sign for going on); a second click goes on.
TEST_F(Screenshots, ThePauseButtonPausesAndTheTotalBarSaysSo) {
  ASSERT_TRUE(TextFontLoaded());
  status.fileProgress = 0.3f;
  status.overallProgress = 0.42f;
  status.transferTotal = 100u << 20;
  status.transferDone = 25u << 20;
  status.transferring = 1;
  Open();
  const int buttonX = left + 156, buttonY = top + 578;
  const auto barInkNear = [&](const std::string& name, const std::string& transfer) {
    const int expected = TextWidth(mainwindow::TotalBarText(0.42f, transfer));
    return std::abs(TotalBarInk(CShot(*xvfb, name), left, top).Width() - expected) <= 4;
  };
  ASSERT_TRUE(PumpUntil([&] { return barInkNear("pause-running", "25 of 100 MB"); }, 10));
  const CShot running(*xvfb, "pause-running");
  // The two bars of the sign, and the button's face beside them.
  EXPECT_EQ(running.At(buttonX + 7, buttonY + 10).Packed(), ResourceRgb(245, 7, 10).Packed()) << running.Path();
  EXPECT_EQ(running.At(buttonX + 10, buttonY + 10).Packed(), ResourceRgb(245, 10, 10).Packed()) << running.Path();

  xvfb->Run("xdotool mousemove --sync " + std::to_string(buttonX + 10) + " " + std::to_string(buttonY + 10) +
            " click 1");
  ASSERT_TRUE(PumpUntil([&] { return status.transferPause.Paused(); }, 10));
  EXPECT_TRUE(PumpUntil([&] { return barInkNear("paused", "paused, 25 of 100 MB"); }, 10));
  Pump(100);
  const CShot paused(*xvfb, "paused");
  const int pausedWidth = TextWidth(mainwindow::TotalBarText(0.42f, "paused, 25 of 100 MB"));
  EXPECT_NEAR(TotalBarInk(paused, left, top).Width(), pausedWidth, 4) << paused.Path();
  EXPECT_EQ(paused.At(buttonX + 9, buttonY + 10).Packed(), ResourceRgb(247, 9, 10).Packed()) << paused.Path();

  xvfb->Run("xdotool click 1");
  ASSERT_TRUE(PumpUntil([&] { return !status.transferPause.Paused(); }, 10));
  EXPECT_TRUE(PumpUntil([&] { return barInkNear("pause-resumed", "25 of 100 MB"); }, 10));
  status.transferring = 0;
}

}  // namespace
