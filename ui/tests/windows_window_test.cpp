// The Windows window of a Windows build, under Wine on an Xvfb of the test's
// own (no window manager, no compositor), read back from the screen and held
// to the same table as the GTK window (ui/tests/WindowChecks.h). The window
// alone is shown by ostrend_window_driver.exe, which takes states and
// questions on its standard input and answers what the window did; the
// patcher itself shows that a double-clicked program opens its window.
//
// Runs when OSTREND_WINDOWS_BUILD names a Windows build (scripts/build-windows
// with the tests) and wine is on PATH; skips otherwise. WINEPREFIX, when set,
// is the Wine folder to use (else one of the test's own). Screenshots are
// kept in the build folder (screenshots/windows-*.png).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/NginxServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPort.h"
#include "ui/common/Layout.h"
#include "ui/common/MessageLayout.h"
#include "ui/tests/WindowChecks.h"
#include "ui/tests/XvfbServer.h"

namespace {

using windowchecks::CScreenshot;

constexpr int kWidth = 1280, kHeight = 1024;  // the Xvfb screen

std::string Which(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const std::string candidate = folder + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

struct CPoint {
  int x = 0, y = 0;
};

// A Windows program under Wine, its standard input and output pipes of ours.
class CWineProgram {
 public:
  CWineProgram(const std::string& wine, const std::string& program, const std::string& folder,
               const std::vector<std::string>& environment) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    pid = fork();
    if (pid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      const int quiet = open("/dev/null", O_WRONLY);
      dup2(quiet, 2);
      close(in[1]);
      close(out[0]);
      if (chdir(folder.c_str()) != 0) _exit(127);
      for (const std::string& entry : environment) putenv(const_cast<char*>(entry.c_str()));
      execl(wine.c_str(), wine.c_str(), program.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    input = in[1];
    output = out[0];
  }
  ~CWineProgram() {
    if (input >= 0) close(input);
    if (pid > 0) {
      // Ends by itself once its input has ended; killed when it does not.
      for (int i = 0; i < 100 && waitpid(pid, nullptr, WNOHANG) == 0; ++i) usleep(50 * 1000);
      if (waitpid(pid, nullptr, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
    if (output >= 0) close(output);
  }
  CWineProgram(const CWineProgram&) = delete;
  CWineProgram& operator=(const CWineProgram&) = delete;

  void Send(const std::string& line) {
    const std::string text = line + "\n";
    if (write(input, text.data(), text.size()) != static_cast<ssize_t>(text.size())) ADD_FAILURE() << "cannot write";
  }
  // The next line of output; empty when none came within the limit.
  std::string ReadLine(int limitMs = 30000) {
    for (;;) {
      const size_t end = buffered.find('\n');
      if (end != std::string::npos) {
        std::string line = buffered.substr(0, end);
        buffered.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
      }
      pollfd ready{output, POLLIN, 0};
      if (poll(&ready, 1, limitMs) <= 0) return "";
      char chunk[512];
      const ssize_t got = read(output, chunk, sizeof(chunk));
      if (got <= 0) return "";
      buffered.append(chunk, static_cast<size_t>(got));
    }
  }
  std::string Ask(const std::string& line) {
    Send(line);
    return ReadLine();
  }

 private:
  pid_t pid = -1;
  int input = -1, output = -1;
  std::string buffered;
};

class WindowsWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* build = std::getenv("OSTREND_WINDOWS_BUILD");
    wine = Which("wine");
    if (!build || !*build || wine.empty()) return;
    windowsBuild = build;
    xvfb = std::make_unique<testsupport::CXvfb>();
    // The banner's page is asked for where nothing answers: its area must
    // stay see-through.
    closedPort = testsupport::FreePort();
    const char* prefix = std::getenv("WINEPREFIX");
    if (prefix && *prefix) {
      winePrefix = prefix;
    } else {
      ownPrefix = std::make_unique<testsupport::TempDir>();
      winePrefix = *ownPrefix / "wine";
    }
    // The Wine folder made and its server started, on this display, before
    // anything is timed: a server started without a display keeps a desktop
    // that can show no window.
    const std::string env = "DISPLAY=" + xvfb->Display() + " WINEPREFIX='" + winePrefix + "' WINEDEBUG=-all ";
    std::system((env + "wineserver -k >/dev/null 2>&1; " + env + "wineserver -p10 >/dev/null 2>&1; " + env +
                 "wineboot -i >/dev/null 2>&1")
                    .c_str());
  }
  static void TearDownTestSuite() {
    if (!winePrefix.empty()) std::system(("WINEPREFIX='" + winePrefix + "' wineserver -k >/dev/null 2>&1").c_str());
    xvfb.reset();
    ownPrefix.reset();
  }

  void SetUp() override {
    if (windowsBuild.empty()) GTEST_SKIP() << "OSTREND_WINDOWS_BUILD or wine is missing";
    ASSERT_TRUE(xvfb->Ok());
  }

  // bannerPort: where the banner's page (and anything else) is asked for;
  // 0: a port nothing listens on.
  std::vector<std::string> Environment(uint16_t bannerPort = 0) const {
    return {"DISPLAY=" + xvfb->Display(), "WINEPREFIX=" + winePrefix, "WINEDEBUG=-all", "WINEDLLOVERRIDES=mshtml=d",
            "OSTREND_TEST_HTTP_PORT=" + std::to_string(bannerPort != 0 ? bannerPort : closedPort)};
  }
  // The window alone, shown, with the picture's corner in corner.
  std::unique_ptr<CWineProgram> StartDriver(CPoint* corner, uint16_t bannerPort = 0) {
    auto driver = std::make_unique<CWineProgram>(wine, windowsBuild + "/ui/ostrend_window_driver.exe", scratch.Path(),
                                                 Environment(bannerPort));
    std::istringstream ready(driver->ReadLine(60000));
    std::string word;
    ready >> word >> corner->x >> corner->y;
    EXPECT_EQ(word, "ready");
    return driver;
  }
  CScreenshot Shot(const std::string& name) const {
    return CScreenshot(*xvfb, OSTREND_SCREENSHOT_DIR, "windows-" + name, kWidth, kHeight);
  }
  void Click(CPoint at) const {
    xvfb->Run("xdotool mousemove " + std::to_string(at.x) + " " + std::to_string(at.y));
    usleep(150 * 1000);
    xvfb->Run("xdotool click 1");
  }
  // The X window of the message ("Ostrend" is its title): its place and size,
  // once it is there; empty when none appeared.
  std::vector<int> WaitForMessage(int limitMs = 10000) const {
    for (int waited = 0; waited < limitMs; waited += 100) {
      std::istringstream ids(xvfb->Run("xdotool search --name '^Ostrend$'"));
      std::string id;
      if (ids >> id) {
        std::istringstream shape(xvfb->Run("xdotool getwindowgeometry --shell " + id +
                                                 " | sed -n 's/^\\(X\\|Y\\|WIDTH\\|HEIGHT\\)=//p'"));
        std::vector<int> box(4);
        if (shape >> box[0] >> box[1] >> box[2] >> box[3]) return box;
      }
      usleep(100 * 1000);
    }
    return {};
  }
  // Clicks OK or Cancel of the open message until it has gone (a window that
  // is not yet active takes its first click as its activation): the middle
  // of the skinned dialog's button, placed as its layout says for the
  // dialog's size (a wider or taller dialog moves them right and down).
  bool Answer(int answer) const {
    for (int i = 0; i < 5; ++i) {
      const std::vector<int> box = WaitForMessage(i == 0 ? 10000 : 300);
      if (box.empty()) return i > 0;
      messagelayout::CMessageLayout placed;
      placed.width = box[2];
      placed.height = box[3];
      const int left = answer == 1 ? placed.OkLeft(true) : placed.CancelLeft();
      Click({box[0] + left + messagelayout::kButtonWidth / 2,
             box[1] + placed.ButtonTop() + messagelayout::kButtonHeight / 2});
      usleep(500 * 1000);
    }
    return WaitForMessage(300).empty();
  }

  static inline std::unique_ptr<testsupport::CXvfb> xvfb;
  static inline std::unique_ptr<testsupport::TempDir> ownPrefix;
  static inline std::string wine, windowsBuild, winePrefix;
  static inline uint16_t closedPort = 0;
  testsupport::TempDir scratch;
};

TEST_F(WindowsWindow, ShowsEachStateOfTheTable) {
  CPoint corner;
  auto driver = StartDriver(&corner);
  for (const windowchecks::CWindowState& state : windowchecks::WindowStates()) {
    SCOPED_TRACE(state.name);
    std::ostringstream command;
    command << "state " << state.fileProgress << " " << state.overallProgress << " " << state.statusText;
    ASSERT_EQ(driver->Ask(command.str()), "ok");
    const CScreenshot shot = Shot(std::string("table-") + state.name);
    ASSERT_TRUE(shot.Ok());
    int left = 0, top = 0;
    ASSERT_TRUE(windowchecks::FindPicture(shot, kWidth, kHeight, &left, &top));
    EXPECT_EQ(left, corner.x);
    EXPECT_EQ(top, corner.y);
    EXPECT_EQ(windowchecks::Joined(windowchecks::CheckState(shot, corner.x, corner.y, state)), "");
  }
  // The banner's page cannot be reached: the window says why and makes no
  // control, and the area shows the picture.
  EXPECT_EQ(driver->Ask("banner"), "not shown: the banner page could not be reached");
  const CScreenshot shot = Shot("no-banner");
  EXPECT_EQ(windowchecks::Joined(windowchecks::CheckBannerSeeThrough(shot, corner.x, corner.y)), "");
  driver->Send("quit");
}

// A banner page that answers: the window makes the control in the banner's
// area. (Wine has no browser engine here: the control draws no page, so only
// its window and place can be seen.)
TEST_F(WindowsWindow, WhenTheBannerPageAnswersItsControlIsMadeInTheBannerArea) {
  testsupport::TempDir site;
  std::filesystem::create_directories(site / "Ostrend/Launcher/LIVE/en");
  {
    std::ofstream page(site / "Ostrend/Launcher/LIVE/en/index.html");
    page << "<html><body><a href='http://127.0.0.1/news.html'>news</a></body></html>";
  }
  testsupport::NginxServer nginx(site.Path(), 0, "types { text/html html; }");
  ASSERT_TRUE(nginx.Ok()) << nginx.Error();
  CPoint corner;
  auto driver = StartDriver(&corner, nginx.Port());
  const layout::CBox& box = layout::kBanner;
  EXPECT_EQ(driver->Ask("banner"), "shown " + std::to_string(box.left) + " " + std::to_string(box.top) + " " +
                                       std::to_string(box.width) + " " + std::to_string(box.height));
  Shot("banner-control");
  driver->Send("quit");
}

// The cancel question: the close and cancel buttons ask it as sequence A
// (a confirmed question always cancels), Escape as sequence B (a confirmed
// question cancels only while the single-instance mutex is held).
struct QuestionCase {
  const char* name;
  const char* trigger;  // "close", "cancel" or "escape"
  bool mutexHeld;
  int answer;  // 1 OK, 2 Cancel
  bool cancels;
};

// The question is the skinned dialog: 303x145, its background picture
// (above the text, where nothing covers it) and its two buttons' images.
std::string SkinnedDialogFaults(const CScreenshot& shot, const std::vector<int>& box) {
  using namespace messagelayout;
  if (box[2] != messagelayout::kWidth || box[3] != messagelayout::kHeight) {
    return "dialog of " + std::to_string(box[2]) + "x" + std::to_string(box[3]);
  }
  constexpr int kBackground = 236, kOkNormal = 238, kCancelNormal = 237;
  for (int y = 2; y < kFirstLineTop - 4; y += 5) {
    for (int x = 2; x < messagelayout::kWidth - 2; x += 7) {
      if (!shot.At(box[0] + x, box[1] + y).Near(windowchecks::ResourceRgb(kBackground, x, y))) {
        return "no background picture at " + std::to_string(x) + ", " + std::to_string(y);
      }
    }
  }
  // The middle row of each button, where its image is opaque.
  const struct {
    int image, left;
  } buttons[] = {{kOkNormal, kOkLeft}, {kCancelNormal, kCancelLeft}};
  for (const auto& button : buttons) {
    int matching = 0, opaque = 0;
    for (int x = 0; x < kButtonWidth; ++x) {
      int alpha = 0;
      const windowchecks::CRgb expected = windowchecks::ResourceRgb(button.image, x, kButtonHeight / 2, &alpha);
      if (alpha < 255 || expected.Packed() == 0xFF00FF) continue;  // see-through there
      ++opaque;
      if (shot.At(box[0] + button.left + x, box[1] + kButtonTop + kButtonHeight / 2).Near(expected, 8)) ++matching;
    }
    if (opaque == 0 || matching * 10 < opaque * 9) {
      return "button image " + std::to_string(button.image) + ": " + std::to_string(matching) + " of " +
             std::to_string(opaque) + " pixels";
    }
  }
  return "";
}

class CancelQuestion : public WindowsWindow, public ::testing::WithParamInterface<QuestionCase> {};

TEST_P(CancelQuestion, AnswerDecides) {
  const QuestionCase& c = GetParam();
  CPoint corner;
  auto driver = StartDriver(&corner);
  if (c.mutexHeld) {
    ASSERT_EQ(driver->Ask("hold"), "ok");
  }
  const std::string trigger = c.trigger;
  if (trigger == "escape") {
    // Keys go to the window once it has been clicked (on the status line).
    Click({corner.x + layout::kStatusLeft + 300, corner.y + layout::kStatusTop + 15});
    usleep(300 * 1000);
    xvfb->Run("xdotool key Escape");
  } else {
    const layout::CButtonPlace& button = layout::kButtons[trigger == "close" ? 1 : 2];
    Click({corner.x + button.left + 10, corner.y + button.top + 10});
  }
  const std::vector<int> box = WaitForMessage();
  ASSERT_FALSE(box.empty()) << "no question";
  usleep(500 * 1000);  // drawn
  const CScreenshot shot = Shot(std::string("question-") + c.name);
  EXPECT_EQ(SkinnedDialogFaults(shot, box), "");
  ASSERT_TRUE(Answer(c.answer));
  EXPECT_EQ(driver->Ask("flags"), c.cancels ? "cancel=1 abort=1" : "cancel=0 abort=0");
  driver->Send("quit");
}

void PrintTo(const QuestionCase& c, std::ostream* out) { *out << c.name; }

INSTANTIATE_TEST_SUITE_P(
    WindowsAnswers, CancelQuestion,
    ::testing::Values(QuestionCase{"CloseOk", "close", false, 1, true}, QuestionCase{"CloseCancel", "close", false, 2, false},
                      QuestionCase{"CancelButtonOk", "cancel", false, 1, true},
                      QuestionCase{"EscapeOk", "escape", true, 1, true},
                      QuestionCase{"EscapeCancel", "escape", true, 2, false},
                      QuestionCase{"EscapeOkAfterTheMutexWasLetGo", "escape", false, 1, false}),
    [](const ::testing::TestParamInfo<QuestionCase>& info) { return info.param.name; });

using testsupport::CWindowManager;

// Minimise hides the window (off the screen, and minimised where a window
// manager does that); activating it again, as the taskbar does, brings it
// back at the same place with everything on it.
TEST_F(WindowsWindow, MinimiseAndRestore) {
  for (const bool managed : {false, true}) {
    SCOPED_TRACE(managed ? "with a window manager" : "without a window manager");
    std::unique_ptr<CWindowManager> manager;
    if (managed) {
      manager = std::make_unique<CWindowManager>(*xvfb);
      ASSERT_TRUE(manager->Running());
    }
    CPoint corner;
    auto driver = StartDriver(&corner);
    const windowchecks::CWindowState& state = windowchecks::WindowStates()[1];
    std::ostringstream command;
    command << "state " << state.fileProgress << " " << state.overallProgress << " " << state.statusText;
    ASSERT_EQ(driver->Ask(command.str()), "ok");
    // The window the window manager manages: the host window.
    std::string host;
    std::istringstream ids(xvfb->Run("xdotool search --classname ostrend_window_driver"));
    for (std::string id; ids >> id;) {
      if (xvfb->Run("xprop -id " + id + " WM_STATE").find("window state") != std::string::npos) host = id;
    }
    const layout::CButtonPlace& minimize = layout::kButtons[0];
    Click({corner.x + minimize.left + 10, corner.y + minimize.top + 10});
    usleep(800 * 1000);
    if (managed) {
      EXPECT_EQ(driver->Ask("iconic"), "1");
    }
    int left = 0, top = 0;
    EXPECT_FALSE(windowchecks::FindPicture(Shot(managed ? "minimised-managed" : "minimised"), kWidth, kHeight, &left,
                                           &top));
    if (!managed) {
      driver->Send("quit");
      continue;
    }
    ASSERT_FALSE(host.empty());
    xvfb->Run("xdotool windowactivate --sync " + host + " 2>/dev/null");
    usleep(800 * 1000);
    EXPECT_EQ(driver->Ask("iconic"), "0");
    EXPECT_EQ(driver->Ask("place"), std::to_string(corner.x) + " " + std::to_string(corner.y));
    // The pointer away from the minimise button, which it would light up.
    xvfb->Run("xdotool mousemove 5 5");
    usleep(300 * 1000);
    const CScreenshot shot = Shot("restored");
    ASSERT_TRUE(windowchecks::FindPicture(shot, kWidth, kHeight, &left, &top));
    EXPECT_EQ(left, corner.x);
    EXPECT_EQ(top, corner.y);
    EXPECT_EQ(windowchecks::Joined(windowchecks::CheckState(shot, left, top, state)), "")
        << "the status line and the bars after the restore";
    EXPECT_EQ(windowchecks::Joined(windowchecks::CheckBannerSeeThrough(shot, left, top)), "") << "the picture";
    driver->Send("quit");
  }
}

// The patcher itself, as a double click starts it (no console, no
// arguments): its window, with the program's icon, is on the screen within
// 2 s. Nothing serves the
// patch path, so the procedure keeps trying meanwhile.
TEST_F(WindowsWindow, TheDoubleClickedPatcherShowsItsWindowWithin2Seconds) {
  const std::string folder = scratch / "game";
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(windowsBuild + "/app/ostrend-patcher.exe", folder + "/ostrend-patcher.exe");
  const auto began = std::chrono::steady_clock::now();
  CWineProgram patcher(wine, "ostrend-patcher.exe", folder, Environment());
  int left = -1, top = -1;
  bool shown = false;
  while (!shown && std::chrono::steady_clock::now() - began < std::chrono::seconds(20)) {
    CScreenshot shot(*xvfb, OSTREND_SCREENSHOT_DIR, "windows-patcher", kWidth, kHeight);
    shown = shot.Ok() && windowchecks::FindPicture(shot, kWidth, kHeight, &left, &top);
  }
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
  ASSERT_TRUE(shown) << "no window after " << took.count() << " ms";
  EXPECT_LT(took.count(), 2000) << "the window took " << took.count() << " ms";
  // The desktop knows the window by the program's icon (resource 192).
  std::string icons;
  std::istringstream ids(xvfb->Run("xdotool search --classname ostrend-patcher"));
  for (std::string id; ids >> id;) icons += xvfb->Run("xprop -id " + id + " _NET_WM_ICON | head -c 60");
  EXPECT_NE(icons.find("Icon ("), std::string::npos) << icons;
  // Ends as a confirmed cancel does.
  Click({left + layout::kButtons[1].left + 10, top + layout::kButtons[1].top + 10});
  EXPECT_TRUE(Answer(1));
}

}  // namespace
