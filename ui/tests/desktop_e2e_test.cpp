// The real ostrend-patcher with a display: an Xvfb of the test's own, a release
// made by ostrend-publish and served by nginx on the port compiled into the
// program (leased, so that these runs take turns with the other end-to-end
// tests), real clicks and keys with xdotool, a screenshot with ImageMagick, and
// a window manager (openbox) where minimising needs one.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <initializer_list>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/NamedMutex.h"
#include "tests/support/NginxServer.h"
#include "tests/support/StandInWindow.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPort.h"
#include "tests/support/TestSettings.h"
#include "tools/Publish.h"
#include "ui/common/Png.h"
#include "ui/common/Resources.h"
#include "ui/gtk/Image.h"
#include "ui/gtk/Skin.h"
#include "ui/tests/XvfbServer.h"

extern char** environ;

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

struct CPoint {
  int x = 0, y = 0;
};

// Bounds on waiting for the program under test: a window that does not show up,
// or a run that does not end, fails the test with what was seen instead of
// holding it until CTest gives up. Nothing is measured by them.
constexpr int kWindowWaitMs = 30000;
constexpr int kRunWaitMs = 60000;
constexpr int kPollMs = 100;

class DesktopEndToEnd : public ::testing::Test {
 protected:
  explicit DesktopEndToEnd(const std::string& screen = "1280x1024x24") : xvfb(screen) {}

  void SetUp() override {
    OSTREND_SKIP_WITHOUT_TEST_SETTINGS();
    ASSERT_TRUE(xvfb.Ok());
    for (const char* folder : {"client/data", "install", "config", "state", "runtime"}) {
      std::filesystem::create_directories(root / folder);
    }
    ASSERT_TRUE(WriteFile(root / "client/data/q5.exe", "the client program"));
    std::ostringstream out, err;
    ASSERT_EQ(RunPublish({"ostrend-publish", "release", "--key", OSTREND_SOURCE_DIR "/tests/keys/TEST-ONLY-private.pk8.der",
                          "--packing", "2", "--client", "7", root / "client", root / "www/Ostrend/Patch"},
                         out, err, false),
              0)
        << err.str();
    std::filesystem::create_directories(root / "www/Ostrend/PatchPath");
    ASSERT_EQ(RunPublish({"ostrend-publish", "patch-path", "http://127.0.0.1/Ostrend/Patch", PatchPathFile()}, out,
                         err, false),
              0)
        << err.str();
    const std::string loader = root / "install/data/xigncode/xldr_Ostrend_NA_loader_x64.exe";
    ASSERT_TRUE(WriteFile(loader, "#!/bin/sh\ntouch \"$(dirname \"$0\")/launched\"\n"));
    ASSERT_EQ(chmod(loader.c_str(), 0755), 0);
    server = std::make_unique<testsupport::NginxServer>(root / "www", testsupport::PatcherPort());
    ASSERT_TRUE(server->Ok()) << server->Error();
  }
  void TearDown() override {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }

  std::string PatchPathFile() const { return root / "www/Ostrend/PatchPath/PatchPath_64.dat"; }

  // Starts the patcher in the installation folder on the test's display.
  void Start() {
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      if (entry.rfind("DISPLAY=", 0) != 0 && entry.rfind("WAYLAND_DISPLAY=", 0) != 0 && entry.rfind("XDG_", 0) != 0) {
        environment.push_back(entry);
      }
    }
    environment.push_back("DISPLAY=" + xvfb.Display());
    environment.push_back("XDG_CONFIG_HOME=" + (root / "config"));
    environment.push_back("XDG_STATE_HOME=" + (root / "state"));
    environment.push_back("XDG_RUNTIME_DIR=" + (root / "runtime"));
    for (const std::string& extra : extraEnvironment) environment.push_back(extra);
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string folder = root / "install";
    const std::string output = root / "output.txt";
    pid = fork();
    if (pid == 0) {
      const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1);
      dup2(out, 2);
      char program[] = OSTREND_PATCHER;
      char* argv[] = {program, nullptr};
      if (chdir(folder.c_str()) == 0) execve(program, argv, envp.data());
      _exit(127);
    }
  }
  // The patcher's exit status; -1 when a signal ended it, or when it did not
  // end within kRunWaitMs (then it is killed and the test fails).
  int Finish() {
    int status = 0;
    pid_t ended = 0;
    for (int waited = 0; waited < kRunWaitMs && (ended = waitpid(pid, &status, WNOHANG)) == 0; waited += kPollMs) {
      usleep(kPollMs * 1000);
    }
    if (ended == 0) {
      ADD_FAILURE() << "the patcher did not end within " << kRunWaitMs << " ms; windows on the screen:\n" << Windows();
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    pid = -1;
    return ended != 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Whether path exists within kRunWaitMs: the loader stand-in runs on its own
  // after the patcher has started it and may still be on its way.
  bool Appears(const std::string& path) {
    for (int waited = 0; waited < kRunWaitMs; waited += kPollMs) {
      if (std::filesystem::exists(path)) return true;
      usleep(kPollMs * 1000);
    }
    return std::filesystem::exists(path);
  }
  // The names of the visible windows, one a line.
  std::string Windows() {
    return xvfb.Run("xdotool search --onlyvisible --name '' getwindowname %@ 2>/dev/null");
  }
  // Waits until a visible window matching the xdotool search arguments is
  // mapped; its id. "" (and the test fails) when none is within kWindowWaitMs.
  std::string WaitForWindowId(const std::string& search) {
    for (int waited = 0; waited < kWindowWaitMs; waited += kPollMs) {
      std::string id = xvfb.Run("xdotool search --onlyvisible " + search + " 2>/dev/null | head -1");
      while (!id.empty() && id.back() == '\n') id.pop_back();
      if (!id.empty()) return id;
      usleep(kPollMs * 1000);
    }
    ADD_FAILURE() << "no window " << search << " within " << kWindowWaitMs << " ms; windows on the screen:\n"
                  << Windows();
    return {};
  }
  // A visible window that search finds, other than other, within waitMs; ""
  // when there is none by then.
  std::string OtherWindowId(const std::string& search, const std::string& other, int waitMs) {
    for (int waited = 0; waited <= waitMs; waited += kPollMs) {
      std::istringstream ids(xvfb.Run("xdotool search --onlyvisible " + search + " 2>/dev/null"));
      for (std::string line; std::getline(ids, line);) {
        if (!line.empty() && line != other) return line;
      }
      usleep(kPollMs * 1000);
    }
    return {};
  }
  // The same; its top-left corner.
  CPoint WaitForWindow(const std::string& search) { return PlaceOf(WaitForWindowId(search)); }
  // The panel of the skin picture, which the main window shows (at scale 1
  // on these tests' screen).
  static CSkinGeometry Panel() { return PanelOf(LoadSkinPicture()); }
  // Where the picture's corner lies for the main window at window.
  static CPoint PictureCorner(CPoint window) { return {window.x - Panel().left, window.y - Panel().top}; }
  CPoint PlaceOf(const std::string& id) {
    CPoint at;
    if (id.empty()) return at;
    std::istringstream geometry(xvfb.Run("xdotool getwindowgeometry --shell " + id));
    for (std::string line; std::getline(geometry, line);) {
      if (line.rfind("X=", 0) == 0) at.x = std::stoi(line.substr(2));
      if (line.rfind("Y=", 0) == 0) at.y = std::stoi(line.substr(2));
    }
    return at;
  }
  // Polls until holds() is true; the limit only keeps a broken build from
  // hanging, nothing is measured.
  template <class Holds>
  static bool WaitUntil(Holds holds) {
    for (int waited = 0; waited < kWindowWaitMs; waited += kPollMs) {
      if (holds()) return true;
      usleep(kPollMs * 1000);
    }
    return holds();
  }
  bool Iconic(const std::string& id) {
    return xvfb.Run("xprop -id " + id + " WM_STATE").find("Iconic") != std::string::npos;
  }
  void Click(CPoint at) {
    xvfb.Run("xdotool mousemove --sync " + std::to_string(at.x) + " " + std::to_string(at.y) + " click 1");
  }
  // Clicks at (dx, dy) in the window id, at the place it has at that moment,
  // until the patcher ends (it is left to Finish to reap): a dialog that is
  // found while the window manager still places it may move under a click.
  void ClickUntilEnded(const std::string& id, int dx, int dy) {
    for (int clicks = 0; clicks < 10; ++clicks) {
      const CPoint at = PlaceOf(id);
      Click({at.x + dx, at.y + dy});
      for (int waited = 0; waited < 1000; waited += kPollMs) {
        siginfo_t info{};
        if (waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) return;
        usleep(kPollMs * 1000);
      }
    }
  }
  // The colour at x, y of a screenshot, as 0xRRGGBB.
  static uint32_t PixelOf(const std::string& shot, int x, int y) {
    FILE* pipe = popen(("convert " + shot + " -crop 1x1+" + std::to_string(x) + "+" + std::to_string(y) +
                        " +repage -depth 8 rgb:-")
                           .c_str(),
                       "r");
    unsigned char rgb[3] = {};
    const size_t got = pipe ? fread(rgb, 1, 3, pipe) : 0;
    if (pipe) pclose(pipe);
    return got == 3 ? (rgb[0] << 16 | rgb[1] << 8 | rgb[2]) : 0xFFFFFFFF;
  }
  // The colour at x, y of bitmap resource id.
  static uint32_t ResourcePixel(int id, int x, int y) {
    const ResourceImage image = FindResourcePng(id);
    CPixels pixels;
    if (!DecodePng(image.data, image.size, pixels)) return 0xFFFFFFFE;
    const uint8_t* p = &pixels.bgra[(static_cast<size_t>(y) * pixels.width + x) * 4];
    return p[2] << 16 | p[1] << 8 | p[0];
  }

  testsupport::CXvfb xvfb;
  TempDir root;
  std::unique_ptr<testsupport::NginxServer> server;
  pid_t pid = -1;
  std::vector<std::string> extraEnvironment;  // for the patcher
};

TEST_F(DesktopEndToEnd, PatchesAndLaunchesThroughTheWindow) {
  Start();
  EXPECT_EQ(Finish(), 0);
  EXPECT_EQ(ReadFile(root / "install/data/q5.exe"), "the client program");
  EXPECT_TRUE(Appears(root / "install/data/xigncode/launched"));
  // The terminal's drawing never ran: the run was shown in the window.
  EXPECT_EQ(ReadFile(root / "output.txt").find("Patch is completed."), std::string::npos);
}

// On a slow link the TOTAL bar carries the rate, the time left and the amount
// from the first seconds on; the screenshot is kept (window-slow-link.png).
TEST_F(DesktopEndToEnd, ASlowLinkShowsTheRateOnTheTotalBar) {
  std::string big(3 << 20, '\0');
  uint32_t seed = 12345;
  for (char& c : big) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
  ASSERT_TRUE(WriteFile(root / "client/data/big.dat", big));
  std::filesystem::remove_all(root / "www/Ostrend/Patch");
  std::ostringstream out, err;
  ASSERT_EQ(RunPublish({"ostrend-publish", "release", "--key", OSTREND_SOURCE_DIR "/tests/keys/TEST-ONLY-private.pk8.der",
                        "--packing", "2", "--client", "8", root / "client", root / "www/Ostrend/Patch"},
                       out, err, false),
            0)
      << err.str();
  server.reset();
  server = std::make_unique<testsupport::NginxServer>(root / "www", testsupport::PatcherPort(), "limit_rate 200k;\n");
  ASSERT_TRUE(server->Ok()) << server->Error();
  Start();
  const CPoint window = PictureCorner(WaitForWindow("--classname ostrend-patcher"));
  const std::string shot = std::string(OSTREND_SCREENSHOT_DIR) + "/window-slow-link.png";
  std::filesystem::create_directories(OSTREND_SCREENSHOT_DIR);
  // The white letters on the TOTAL bar (232, 591; 512x21): the percentage
  // alone is some 30 pixels wide, with the rate and the rest well over 200.
  const auto inkWidth = [&] {
    xvfb.Run("import -window root " + shot);
    FILE* pipe = popen(("convert " + shot + " -crop 512x21+" + std::to_string(window.x + 232) + "+" +
                        std::to_string(window.y + 591) + " +repage -depth 8 rgb:-")
                           .c_str(),
                       "r");
    std::vector<unsigned char> rgb(512 * 21 * 3);
    const size_t got = pipe ? fread(rgb.data(), 1, rgb.size(), pipe) : 0;
    if (pipe) pclose(pipe);
    int left = 512, right = -1;
    for (size_t i = 0; got == rgb.size() && i < 512 * 21; ++i) {
      if (rgb[i * 3] > 225 && rgb[i * 3 + 1] > 225 && rgb[i * 3 + 2] > 225) {
        left = std::min(left, static_cast<int>(i % 512));
        right = std::max(right, static_cast<int>(i % 512));
      }
    }
    return right - left;
  };
  EXPECT_TRUE(WaitUntil([&] { return inkWidth() > 200; })) << shot;
}

TEST_F(DesktopEndToEnd, CancelButtonAsksAndOkEndsWithStatus130) {
  // Without a patch-path file the procedure goes on retrying for a while.
  ASSERT_TRUE(std::filesystem::remove(PatchPathFile()));
  Start();
  const CPoint window = PictureCorner(WaitForWindow("--classname ostrend-patcher"));
  Click({window.x + 757 + 49, window.y + 530 + 56});
  ClickUntilEnded(WaitForWindowId("--name '^Ostrend$'"), 93 + 26, 112 + 12);
  EXPECT_EQ(Finish(), 130);
  EXPECT_FALSE(std::filesystem::exists(root / "install/data/xigncode/launched"));
}

TEST_F(DesktopEndToEnd, FailureShowsTheSkinnedMessageWhoseOkEndsWithStatus1) {
  ASSERT_TRUE(std::filesystem::remove(PatchPathFile()));
  Start();
  const CPoint window = PictureCorner(WaitForWindow("--classname ostrend-patcher"));
  const std::string messageId = WaitForWindowId("--name '^Ostrend$'");
  const CPoint message = PlaceOf(messageId);
  const std::string shot = root / "shot.png";
  xvfb.Run("import -window root " + shot);
  // The status line's bitmap beside its text, and the dialog's background,
  // each where the layout puts it.
  EXPECT_EQ(PixelOf(shot, window.x + 151 + 585, window.y + 525 + 25), ResourcePixel(233, 585, 25));
  EXPECT_EQ(PixelOf(shot, message.x + 290, message.y + 140), ResourcePixel(236, 290, 140));
  ClickUntilEnded(messageId, 125 + 26, 112 + 12);
  EXPECT_EQ(Finish(), 1);
}

TEST_F(DesktopEndToEnd, TheDesktopKnowsTheWindowAsOstrendWithItsIcon) {
  ASSERT_TRUE(std::filesystem::remove(PatchPathFile()));
  Start();
  const std::string id = WaitForWindowId("--classname ostrend-patcher");
  const std::string properties = xvfb.Run("xprop -id " + id + " WM_CLASS WM_ICON_NAME _NET_WM_ICON_NAME WM_NAME _NET_WM_ICON");
  EXPECT_NE(properties.find("WM_CLASS(STRING) = \"ostrend-patcher\", \"Ostrend\""), std::string::npos) << properties;
  EXPECT_NE(properties.find("WM_ICON_NAME(STRING) = \"Ostrend\""), std::string::npos) << properties;
  EXPECT_NE(properties.find("_NET_WM_ICON_NAME(UTF8_STRING) = \"Ostrend\""), std::string::npos) << properties;
  // The caption stays empty.
  EXPECT_NE(properties.find("WM_NAME(STRING) = \n"), std::string::npos) << properties;
  EXPECT_NE(properties.find("_NET_WM_ICON(CARDINAL) = \tIcon (64 x 64)"), std::string::npos) << properties;
}

using testsupport::CWindowManager;

TEST_F(DesktopEndToEnd, MinimiseIconifiesAndTheNextActivationRestoresAtTheSamePlace) {
  CWindowManager manager(xvfb);
  ASSERT_TRUE(WaitUntil([&] {
    return xvfb.Run("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") != std::string::npos;
  }));
  // The procedure keeps retrying, then waits on its failure message: the
  // window stays for the whole test.
  ASSERT_TRUE(std::filesystem::remove(PatchPathFile()));
  Start();
  const std::string id = WaitForWindowId("--classname ostrend-patcher");
  // Somewhere the window manager would not put it by itself.
  xvfb.Run("xdotool windowmove --sync " + id + " 37 29");
  ASSERT_TRUE(WaitUntil([&] { return PlaceOf(id).x == 37 && PlaceOf(id).y == 29; }));
  const CPoint corner = PictureCorner({37, 29});
  Click({corner.x + 825 + 10, corner.y + 100 + 10});
  EXPECT_TRUE(WaitUntil([&] { return Iconic(id); }));
  xvfb.Run("xdotool windowactivate --sync " + id);
  EXPECT_TRUE(WaitUntil([&] { return !Iconic(id); }));
  EXPECT_TRUE(WaitUntil([&] { return PlaceOf(id).x == 37 && PlaceOf(id).y == 29; }))
      << "at " << PlaceOf(id).x << ", " << PlaceOf(id).y;
}

// Escape asks the cancel question. OK cancels the run; Cancel lets it go on:
// the missing patch-path file is put back while the question is open, and the
// run then patches and starts the client.
struct EscapeCase {
  const char* name;
  CPoint button;  // in the question
  int status;
  bool launched;
};

void PrintTo(const EscapeCase& c, std::ostream* out) { *out << c.name; }

class EscapeQuestion : public DesktopEndToEnd, public ::testing::WithParamInterface<EscapeCase> {};

TEST_P(EscapeQuestion, AnswerDecides) {
  const EscapeCase& c = GetParam();
  const std::string patchPath = ReadFile(PatchPathFile());
  ASSERT_TRUE(std::filesystem::remove(PatchPathFile()));
  Start();
  const std::string id = WaitForWindowId("--classname ostrend-patcher");
  xvfb.Run("xdotool windowfocus --sync " + id + " key Escape");
  const CPoint question = WaitForWindow("--name '^Ostrend$'");
  // Only a run that goes on needs the file back; a run being cancelled keeps
  // failing to find it, so it cannot end by itself before the click lands.
  if (c.launched) {
    ASSERT_TRUE(WriteFile(PatchPathFile(), patchPath));
  }
  Click({question.x + c.button.x, question.y + c.button.y});
  EXPECT_EQ(Finish(), c.status);
  if (c.launched) {
    EXPECT_TRUE(Appears(root / "install/data/xigncode/launched"));
  } else {
    EXPECT_FALSE(std::filesystem::exists(root / "install/data/xigncode/launched"));
  }
}

INSTANTIATE_TEST_SUITE_P(Answers, EscapeQuestion,
                         ::testing::Values(EscapeCase{"Ok", {93 + 26, 112 + 12}, 130, false},
                                           EscapeCase{"Cancel", {156 + 26, 112 + 12}, 0, true}),
                         [](const ::testing::TestParamInfo<EscapeCase>& info) { return info.param.name; });

// A second patcher while another instance holds the single-instance lock: its
// "already running" dialog is titled like the game, and ending the game's
// processes must not end the patcher itself (it exits normally once the game
// is gone) nor the process that a window of another machine names.
TEST_F(DesktopEndToEnd, SecondInstanceEndsTheGameAndItselfExitsNormally) {
  setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
  platform::NamedMutex firstInstance;
  bool exists = true;
  ASSERT_TRUE(firstInstance.Create("OstrendQ5_US", &exists));
  ASSERT_FALSE(exists);

  testsupport::CStandInWindow bystander(xvfb.Display(), "nowhere", 0);  // its process is not on this machine
  testsupport::CStandInWindow game(xvfb.Display(), testsupport::ThisMachine(), 0);
  testsupport::CStandInWindow elsewhere(xvfb.Display(), "elsewhere.invalid", bystander.Pid());
  const auto count = [](const std::string& text) {
    size_t found = 0;
    for (size_t at = text.find("0x"); at != std::string::npos; at = text.find("0x", at + 1)) ++found;
    return found;
  };
  // Mapped before the window manager starts, which then takes them over.
  ASSERT_TRUE(WaitUntil([&] {
    return xvfb.Run("xdotool search --onlyvisible --name '^Ostrend$' 2>/dev/null | wc -l") == "3\n";
  })) << Windows();
  CWindowManager manager(xvfb);
  // Until the window manager lists all three, as the patcher looks them up.
  ASSERT_TRUE(WaitUntil([&] { return count(xvfb.Run("xprop -root _NET_CLIENT_LIST")) >= 3; }))
      << "stand-ins running: " << bystander.Running() << game.Running() << elsewhere.Running() << "\n"
      << xvfb.Run("xprop -root _NET_CLIENT_LIST _NET_SUPPORTING_WM_CHECK");

  Start();
  const std::string dialog = WaitForWindowId("--all --pid " + std::to_string(pid) + " --name '^Ostrend$'");
  ASSERT_FALSE(dialog.empty());
  // Enter is the dialog's OK.
  xvfb.Run("xdotool windowactivate --sync " + dialog + " key Return");
  EXPECT_EQ(Finish(), 1) << ReadFile(root / "output.txt");
  EXPECT_TRUE(game.Killed());
  EXPECT_TRUE(bystander.Running());
  EXPECT_TRUE(elsewhere.Running());
}

// The window manager's close (Alt+F4 under openbox) asks the cancel question,
// whose OK ends the run as a cancel.
TEST_F(DesktopEndToEnd, WindowManagersCloseAsksTheCancelQuestion) {
  CWindowManager manager(xvfb);
  ASSERT_TRUE(WaitUntil([&] {
    return xvfb.Run("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") != std::string::npos;
  }));
  ASSERT_TRUE(std::filesystem::remove(PatchPathFile()));
  Start();
  const std::string id = WaitForWindowId("--classname ostrend-patcher");
  ASSERT_FALSE(id.empty());
  // The question is a window of its own beside the main one, whose title it
  // shares. A key sent while the window is still settling can be lost (a
  // slow, sanitized build shows it): it is sent again while no question came.
  std::string question;
  for (int tries = 0; tries < 5 && question.empty(); ++tries) {
    xvfb.Run("xdotool windowactivate --sync " + id + " key alt+F4");
    question = OtherWindowId("--all --pid " + std::to_string(pid) + " --name '^Ostrend$'", id, 5000);
  }
  ASSERT_FALSE(question.empty()) << Windows();
  ClickUntilEnded(question, 93 + 26, 112 + 12);
  EXPECT_EQ(Finish(), 130);
  EXPECT_FALSE(std::filesystem::exists(root / "install/data/xigncode/launched"));
}

// Alt+Print Screen reaches the window as Sys_Req with Alt held; it leaves the
// clipboard empty, whatever it held.
TEST_F(DesktopEndToEnd, AltPrintScreenEmptiesTheClipboard) {
  ASSERT_TRUE(std::filesystem::remove(PatchPathFile()));
  Start();
  const std::string id = WaitForWindowId("--classname ostrend-patcher");
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(WriteFile(root / "secret.txt", "a secret"));
  xvfb.Run("xclip -selection clipboard -i " + (root / "secret.txt") + " >/dev/null 2>&1");
  ASSERT_TRUE(WaitUntil([&] { return xvfb.Run("xclip -selection clipboard -o 2>/dev/null") == "a secret"; }));
  xvfb.Run("xdotool windowfocus --sync " + id + " key alt+Print");
  EXPECT_TRUE(WaitUntil([&] { return xvfb.Run("xclip -selection clipboard -o 2>/dev/null").empty(); }))
      << xvfb.Run("xclip -selection clipboard -o 2>/dev/null");
}

}  // namespace

// Screens the skin's panel does not fit as it is drawn (800x600; 1280x800 at
// GDK_SCALE=2, which leaves windows 640x400 of room), under a window manager
// (which keeps a window that places itself on the screen, pushing one too
// large to the top-left corner): the window lies whole on the screen, centred,
// and each control answers a click where the drawn skin puts it.
struct ScreenCase {
  const char* name;
  const char* screen;
  int width, height;
  int gdkScale;
};

void PrintTo(const ScreenCase& c, std::ostream* out) { *out << c.name; }

class SmallScreen : public DesktopEndToEnd, public ::testing::WithParamInterface<ScreenCase> {
 protected:
  SmallScreen() : DesktopEndToEnd(GetParam().screen) {}

  struct CBox {
    int x = 0, y = 0, width = 0, height = 0;
  };
  CBox BoxOf(const std::string& id) {
    CBox box;
    std::istringstream geometry(xvfb.Run("xdotool getwindowgeometry --shell " + id));
    for (std::string line; std::getline(geometry, line);) {
      if (line.rfind("X=", 0) == 0) box.x = std::stoi(line.substr(2));
      if (line.rfind("Y=", 0) == 0) box.y = std::stoi(line.substr(2));
      if (line.rfind("WIDTH=", 0) == 0) box.width = std::stoi(line.substr(6));
      if (line.rfind("HEIGHT=", 0) == 0) box.height = std::stoi(line.substr(7));
    }
    return box;
  }
  // Clicks at until a question window other than the main one shows; its id.
  std::string ClickForQuestion(CPoint at, const std::string& main) {
    for (int tries = 0; tries < 5; ++tries) {
      Click(at);
      std::string question = OtherWindowId("--all --pid " + std::to_string(pid) + " --name '^Ostrend$'", main, 3000);
      if (!question.empty()) return question;
    }
    return {};
  }
};

TEST_P(SmallScreen, TheWholeWindowIsOnTheScreenAndEveryControlAnswers) {
  const ScreenCase& c = GetParam();
  CWindowManager manager(xvfb);
  ASSERT_TRUE(WaitUntil([&] {
    return xvfb.Run("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") != std::string::npos;
  }));
  // The procedure keeps retrying: the window stays for the whole test.
  ASSERT_TRUE(std::filesystem::remove(PatchPathFile()));
  extraEnvironment.push_back("GDK_SCALE=" + std::to_string(c.gdkScale));
  Start();
  const std::string id = WaitForWindowId("--classname ostrend-patcher");
  ASSERT_FALSE(id.empty());
  usleep(500 * 1000);  // the window manager's placing done
  std::filesystem::create_directories(OSTREND_SCREENSHOT_DIR);
  xvfb.Run(std::string("import -window root ") + OSTREND_SCREENSHOT_DIR + "/window-" + c.name + ".png");

  const CBox window = BoxOf(id);
  EXPECT_GE(window.x, 0);
  EXPECT_GE(window.y, 0);
  ASSERT_LE(window.x + window.width, c.width) << window.x << " + " << window.width;
  ASSERT_LE(window.y + window.height, c.height) << window.y << " + " << window.height;
  EXPECT_NEAR(window.x, (c.width - window.width) / 2, 1);
  EXPECT_NEAR(window.y, (c.height - window.height) / 2, 1);
  // The panel as large as the screen allows.
  const CSkinGeometry panel = Panel();
  const double scale = static_cast<double>(window.width) / panel.width;
  EXPECT_TRUE(window.width >= c.width - 2 || window.height >= c.height - 2) << window.width << "x" << window.height;
  EXPECT_NEAR(window.height, panel.height * scale, 2);
  // A picture point's place on the screen.
  const auto at = [&](int x, int y) {
    return CPoint{window.x + static_cast<int>((x - panel.left) * scale), window.y + static_cast<int>((y - panel.top) * scale)};
  };

  // Minimise (825, 100; 20x20), then the window comes back.
  Click(at(825 + 10, 100 + 10));
  EXPECT_TRUE(WaitUntil([&] { return Iconic(id); }));
  xvfb.Run("xdotool windowactivate --sync " + id);
  EXPECT_TRUE(WaitUntil([&] { return !Iconic(id); }));
  usleep(300 * 1000);

  // Close (847, 100; 20x20) asks; the question's Cancel lets the run go on.
  const std::string keepGoing = ClickForQuestion(at(847 + 10, 100 + 10), id);
  ASSERT_FALSE(keepGoing.empty()) << "the close button did not answer";
  const CPoint question = PlaceOf(keepGoing);
  Click({question.x + (156 + 26) * c.gdkScale, question.y + (112 + 12) * c.gdkScale});
  EXPECT_TRUE(WaitUntil([&] { return OtherWindowId("--all --pid " + std::to_string(pid) + " --name '^Ostrend$'", id, 0).empty(); }));

  // Cancel Install (757, 530; 99x112) asks; OK ends the run as a cancel.
  const std::string cancel = ClickForQuestion(at(757 + 49, 530 + 56), id);
  ASSERT_FALSE(cancel.empty()) << "the Cancel Install button did not answer";
  ClickUntilEnded(cancel, (93 + 26) * c.gdkScale, (112 + 12) * c.gdkScale);
  EXPECT_EQ(Finish(), 130);
}

INSTANTIATE_TEST_SUITE_P(Screens, SmallScreen,
                         ::testing::Values(ScreenCase{"800x600", "800x600x24", 800, 600, 1},
                                           ScreenCase{"1280x800-scale2", "1280x800x24", 1280, 800, 2}),
                         [](const ::testing::TestParamInfo<ScreenCase>& info) {
                           std::string name = info.param.name;
                           for (char& ch : name) {
                             if (ch == '-' || ch == 'x') ch = '_';
                           }
                           return name;
                         });
