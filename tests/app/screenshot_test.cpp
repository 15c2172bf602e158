// The program's window on a real X server (Xvfb, no window manager, so the client area starts at
// the frame's place) as another process sees it: screenshots taken with xwd, clicks made with
// xdotool. Before a run the picture is compared with the stored layout; while a step is in progress
// the warning label is red on the screen and both buttons are drawn disabled; after the run the
// label is gone and the buttons look as before; a click made during the run starts no second run.
// The pictures are kept in the build folder (screenshots/) for a person to look at.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QRect>

#include <cstdio>
#include <filesystem>

#include "ProgramProcess.h"
#include "XScreen.h"

namespace {

using namespace std::chrono_literals;
using app_test::ClickAt;
using app_test::Process;
using app_test::ReadBoxLog;
using app_test::RunProcess;
using app_test::ScratchDir;
using app_test::Screenshot;
using app_test::WaitForFile;
using app_test::WaitForScreen;
using app_test::XServer;

constexpr QPoint kClient(241, 139);
constexpr QSize kClientSize(463, 347);
// The button face of the toolkit's style (Fusion), and the memo's background.
constexpr QRgb kButtonFace = 0xffefefef;
constexpr QRgb kWhite = 0xffffffff;
constexpr QRgb kRed = 0xffff0000;
// Client rectangles: the buttons, the warning label's place (the label is 255 x 15), the log's text.
constexpr QRect kExcecBtn(6, 312, 75, 25);
constexpr QRect kExitBtn(382, 312, 75, 25);
constexpr QRect kLabelPlace(88, 308, 288, 39);
constexpr QRect kLogText(8, 6, 430, 296);

// The bounding box, in client coordinates, of pixels inside region that are not the background.
QRect inkOf(const QImage& shot, const QRect& region, QRgb background = kButtonFace) {
  QRect box;
  for (int y = region.top(); y <= region.bottom(); ++y)
    for (int x = region.left(); x <= region.right(); ++x)
      if (shot.pixel(kClient + QPoint(x, y)) != background) box |= QRect(x, y, 1, 1);
  return box;
}

int pixelsOf(const QImage& shot, const QRect& region, QRgb colour) {
  int count = 0;
  for (int y = region.top(); y <= region.bottom(); ++y)
    for (int x = region.left(); x <= region.right(); ++x)
      if (shot.pixel(kClient + QPoint(x, y)) == colour) ++count;
  return count;
}

bool dark(QRgb pixel) { return qGray(pixel) < 110; }

// The bounding box of dark pixels (text) inside region.
QRect textInkOf(const QImage& shot, const QRect& region) {
  QRect box;
  for (int y = region.top(); y <= region.bottom(); ++y)
    for (int x = region.left(); x <= region.right(); ++x)
      if (dark(shot.pixel(kClient + QPoint(x, y)))) box |= QRect(x, y, 1, 1);
  return box;
}

// Rows of region that hold dark pixels, grouped into runs: one run per line of text.
std::vector<std::pair<int, int>> textRows(const QImage& shot, const QRect& region) {
  std::vector<std::pair<int, int>> runs;
  bool inRun = false;
  for (int y = region.top(); y <= region.bottom(); ++y) {
    bool any = false;
    for (int x = region.left(); x <= region.right() && !any; ++x) any = dark(shot.pixel(kClient + QPoint(x, y)));
    if (any && !inRun) runs.push_back({y, y});
    if (any) runs.back().second = y;
    inRun = any;
  }
  return runs;
}

bool samePixels(const QImage& a, const QImage& b, const QRect& region) {
  return a.copy(region.translated(kClient)) == b.copy(region.translated(kClient));
}

// A button's text drawn as in the other picture: the same dark pixels (the focus frame and the
// pointer's hover may differ).
bool sameText(const QImage& a, const QImage& b, const QRect& button) {
  const QRect inside = button.adjusted(3, 3, -3, -3);
  for (int y = inside.top(); y <= inside.bottom(); ++y)
    for (int x = inside.left(); x <= inside.right(); ++x)
      if (dark(a.pixel(kClient + QPoint(x, y))) != dark(b.pixel(kClient + QPoint(x, y)))) return false;
  return !textInkOf(a, inside).isNull();
}

std::string describe(const QRect& r) {
  char text[64];
  std::snprintf(text, sizeof text, "(%d,%d %dx%d)", r.x(), r.y(), r.width(), r.height());
  return text;
}

bool clickOn(const XServer& x, const QRect& control) {
  return ClickAt(x, kClient.x() + control.center().x(), kClient.y() + control.center().y());
}

// The window as it stands idle: painted, the buttons' texts dark, no warning.
bool idleWindow(const QImage& shot) {
  return shot.pixel(kClient) == kButtonFace && !textInkOf(shot, kExitBtn.adjusted(3, 3, -3, -3)).isNull() &&
         !textInkOf(shot, kExcecBtn.adjusted(3, 3, -3, -3)).isNull() && inkOf(shot, kLabelPlace).isNull();
}

// Idle again after a run: and the log holds lines.
bool idleAfterARun(const QImage& shot) { return idleWindow(shot) && textRows(shot, kLogText).size() >= 3; }

class Screen : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "xwd", "xdotool"})
      if (!app_test::OnPath(tool)) GTEST_SKIP() << tool << " is needed (scripts/install-deps.sh installs it)";
#ifndef MKDEMO_PATH
    GTEST_SKIP() << "the demo's tables are needed";
#else
    ASSERT_EQ(RunProcess({MKDEMO_PATH, dir_.Path().string()}, {}), 0);
#endif
    ASSERT_TRUE(x_.Started());
    std::filesystem::create_directories(SCREENSHOT_DIR);
  }
  std::map<std::string, std::string> Environment() const {
    return {{"DISPLAY", x_.Display()},
            {"QT_QPA_PLATFORM", "xcb"},  // the X server's screen, whatever the test run uses elsewhere
            {"NARV_CONFIG", (dir_.Path() / "narv.conf").string()}};
  }
  static std::string Shot(const char* name) { return std::string(SCREENSHOT_DIR) + "/" + name + ".xwd"; }

  ScratchDir dir_;
  XServer x_;
};

TEST_F(Screen, TheShippedWindowMatchesItsLayoutBeforeAndAfterARun) {
  Process mervo({MERVO_PATH}, Environment());
  ASSERT_TRUE(mervo.Started());
  const QImage shot = WaitForScreen(x_, Shot("mervo-window"), idleWindow, 60s);
  ASSERT_FALSE(shot.isNull()) << "the window never showed";
  ASSERT_GE(shot.width(), kClient.x() + kClientSize.width() + 1);

  // The client area: button face from corner to corner, the screen's black just outside.
  EXPECT_EQ(shot.pixel(kClient), kButtonFace);
  EXPECT_EQ(shot.pixel(kClient + QPoint(kClientSize.width() - 1, kClientSize.height() - 1)), kButtonFace);
  EXPECT_NE(shot.pixel(kClient + QPoint(kClientSize.width(), 200)), kButtonFace);
  EXPECT_NE(shot.pixel(kClient + QPoint(200, kClientSize.height())), kButtonFace);
  EXPECT_NE(shot.pixel(kClient - QPoint(1, 1)), kButtonFace);

  // Each visible control's rectangle, found as the ink in a region that holds only it.
  struct ControlCase {
    const char* name;
    QRect region;    // client coordinates
    QRect expected;  // the layout's rectangle
  };
  const ControlCase kControls[] = {
      {"Memo1", QRect(0, 0, 463, 308), QRect(6, 4, 451, 301)},
      {"ExcecBtn", QRect(0, 308, 88, 39), kExcecBtn},
      {"ExitBtn", QRect(376, 308, 87, 39), kExitBtn},
  };
  for (const ControlCase& c : kControls) {
    SCOPED_TRACE(c.name);
    const QRect found = inkOf(shot, c.region);
    EXPECT_EQ(found, c.expected) << describe(found);
  }
  // Label4 is hidden: its place shows the button face only.
  EXPECT_TRUE(inkOf(shot, kLabelPlace).isNull());
  // The two drop-down lists lie beneath the memo, whose white covers them.
  for (const QPoint at : {QPoint(19 + 73, 26 + 9), QPoint(169 + 115, 26 + 9), QPoint(20, 27), QPoint(398, 44)})
    EXPECT_EQ(shot.pixel(kClient + at), kWhite) << at.x() << "," << at.y();
  // The memo's vertical scroll bar along its right edge, and no horizontal one along its bottom.
  EXPECT_NE(shot.pixel(kClient + QPoint(457 - 8, 150)), kWhite);
  EXPECT_EQ(shot.pixel(kClient + QPoint(200, 305 - 4)), kWhite);

  // The buttons' texts in "ＭＳ ゴシック" 13 px: ink no taller than the character height, centred.
  for (const QRect& button : {kExcecBtn, kExitBtn}) {
    const QRect ink = textInkOf(shot, button.adjusted(3, 3, -3, -3));
    ASSERT_FALSE(ink.isNull());
    EXPECT_GE(ink.height(), 10) << describe(ink);
    EXPECT_LE(ink.height(), 13) << describe(ink);
    EXPECT_LE(std::abs(ink.center().x() - button.center().x()), 2) << describe(ink);
  }

  // A run over the demo's tables: then log lines in the memo's 13-pixel font, one per line pitch,
  // the warning label hidden again and the buttons as they were.
  ASSERT_TRUE(clickOn(x_, kExcecBtn));
  const QImage after = WaitForScreen(x_, Shot("mervo-window-after-run"), idleAfterARun, 120s);
  ASSERT_FALSE(after.isNull()) << "the run never ended on the screen";
  const std::vector<std::pair<int, int>> rows = textRows(after, kLogText);
  for (std::size_t i = 0; i + 1 < rows.size(); ++i) {
    EXPECT_LE(rows[i].second - rows[i].first + 1, 13);  // no line's ink taller than the font
    EXPECT_GE(rows[i + 1].first - rows[i].first, 13);   // nor closer than its height
  }
  EXPECT_TRUE(inkOf(after, kLabelPlace).isNull());
  EXPECT_TRUE(sameText(after, shot, kExcecBtn));
  EXPECT_TRUE(sameText(after, shot, kExitBtn));

  ASSERT_TRUE(clickOn(x_, kExitBtn));
  EXPECT_EQ(mervo.Wait(60s), 0);
}

TEST_F(Screen, AStepInProgressShowsTheWarningAndDisabledButtonsAndAClickMeanwhileStartsNoSecondRun) {
  const std::filesystem::path hold = dir_.Path() / "hold";
  std::filesystem::create_directories(hold);
  const std::string state = (dir_.Path() / "state").string();
  const std::string boxes = (dir_.Path() / "boxes.log").string();
  std::map<std::string, std::string> env = Environment();
  env["MERVO_TEST_HOLD_VERIFY"] = hold.string();
  env["MERVO_TEST_STEPS"] = "ready:" + (hold / "ready").string();
  env["MERVO_TEST_FINAL_STATE"] = state;
  env["MERVO_MODAL_BOX_LOG"] = boxes;
  Process mervo({MERVO_TESTBUILD_PATH}, env);
  ASSERT_TRUE(mervo.Started());
  ASSERT_TRUE(WaitForFile(hold / "ready", 60s));
  const QImage idle = Screenshot(x_, Shot("mervo-idle"));
  ASSERT_TRUE(idleWindow(idle));

  // The first table's verification is held: the run stands in its first step.
  ASSERT_TRUE(clickOn(x_, kExcecBtn));
  ASSERT_TRUE(WaitForFile(hold / "held", 60s));
  const QImage during = Screenshot(x_, Shot("mervo-during-step"));
  ASSERT_FALSE(during.isNull());
  // Label4 on the screen: red text of 17 full-width characters at its place, nothing red elsewhere.
  const QRect red = [&] {
    QRect box;
    for (int y = kLabelPlace.top(); y <= kLabelPlace.bottom(); ++y)
      for (int x = kLabelPlace.left(); x <= kLabelPlace.right(); ++x)
        if (during.pixel(kClient + QPoint(x, y)) == kRed) box |= QRect(x, y, 1, 1);
    return box;
  }();
  std::printf("during the step: %d red pixels at %s\n", pixelsOf(during, kLabelPlace, kRed), describe(red).c_str());
  EXPECT_GE(pixelsOf(during, kLabelPlace, kRed), 300);
  EXPECT_TRUE(QRect(94, 318, 255, 16).contains(red)) << describe(red);
  EXPECT_GE(red.width(), 200) << describe(red);
  EXPECT_EQ(pixelsOf(during, QRect(0, 0, 463, 308), kRed), 0);
  // Both buttons drawn disabled: their texts greyed (no dark ink left), their pixels not the idle ones.
  for (const QRect& button : {kExcecBtn, kExitBtn}) {
    SCOPED_TRACE(describe(button));
    EXPECT_TRUE(textInkOf(during, button.adjusted(3, 3, -3, -3)).isNull());
    EXPECT_FALSE(samePixels(during, idle, button));
    EXPECT_FALSE(inkOf(during, button.adjusted(3, 3, -3, -3)).isNull()) << "the text is still there, greyed";
  }
  // The table's header line drawn in the log (the caret may stand below it).
  const std::vector<std::pair<int, int>> rows = textRows(during, kLogText);
  ASSERT_FALSE(rows.empty());
  const QRect header = textInkOf(during, QRect(kLogText.left(), rows[0].first, kLogText.width(),
                                               rows[0].second - rows[0].first + 1));
  EXPECT_GE(header.width(), 150) << describe(header);

  // A click on the disabled Execute button while the step is in progress, then the run goes on.
  ASSERT_TRUE(clickOn(x_, kExcecBtn));
  std::ofstream(hold / "release") << "go\n";
  const QImage after = WaitForScreen(x_, Shot("mervo-after-held-run"), idleAfterARun, 120s);
  ASSERT_FALSE(after.isNull()) << "the run never ended on the screen";
  EXPECT_TRUE(inkOf(after, kLabelPlace).isNull());
  EXPECT_TRUE(sameText(after, idle, kExcecBtn));
  EXPECT_TRUE(sameText(after, idle, kExitBtn));

  ASSERT_TRUE(clickOn(x_, kExitBtn));
  ASSERT_EQ(mervo.Wait(60s), 0);
  // One run: each of the demo's eight tables has one header line.
  const std::string log = app_test::ReadState(state)["Memo1.text"];
  std::size_t headers = 0;
  for (std::size_t at = log.find("*---------("); at != std::string::npos; at = log.find("*---------(", at + 1))
    ++headers;
  EXPECT_EQ(headers, 8u) << log;
  EXPECT_TRUE(ReadBoxLog(boxes).empty());
}

}  // namespace
