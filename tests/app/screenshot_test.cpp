// A screenshot of the program's window under Xvfb (no window manager, so the client area starts
// at the frame's place), compared with the stored layout: the window's place and size, each
// visible control's rectangle, colours, and the pixel heights of text. The pictures are kept in
// the build folder (screenshots/) for a person to look at.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QRect>

#include <cstdio>
#include <filesystem>

#include "ProgramProcess.h"

namespace {

using app_test::ReadBoxLog;
using app_test::RunProcess;
using app_test::ScratchDir;

constexpr QPoint kClient(241, 139);
constexpr QSize kClientSize(463, 347);
// The button face of the toolkit's style (Fusion), and the memo's background.
constexpr QRgb kButtonFace = 0xffefefef;
constexpr QRgb kWhite = 0xffffffff;

bool onPath(const char* tool) {
  const std::string command = std::string("command -v ") + tool + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// The bounding box, in client coordinates, of pixels inside region that are not the button face.
QRect inkOf(const QImage& shot, const QRect& region, QRgb background = kButtonFace) {
  QRect box;
  for (int y = region.top(); y <= region.bottom(); ++y)
    for (int x = region.left(); x <= region.right(); ++x)
      if (shot.pixel(kClient + QPoint(x, y)) != background) box |= QRect(x, y, 1, 1);
  return box;
}

// The bounding box of dark pixels (text) inside region.
QRect textInkOf(const QImage& shot, const QRect& region) {
  QRect box;
  for (int y = region.top(); y <= region.bottom(); ++y)
    for (int x = region.left(); x <= region.right(); ++x)
      if (qGray(shot.pixel(kClient + QPoint(x, y))) < 110) box |= QRect(x, y, 1, 1);
  return box;
}

// Rows of region that hold dark pixels, grouped into runs: one run per line of text.
std::vector<std::pair<int, int>> textRows(const QImage& shot, const QRect& region) {
  std::vector<std::pair<int, int>> runs;
  bool inRun = false;
  for (int y = region.top(); y <= region.bottom(); ++y) {
    bool dark = false;
    for (int x = region.left(); x <= region.right() && !dark; ++x)
      dark = qGray(shot.pixel(kClient + QPoint(x, y))) < 110;
    if (dark && !inRun) runs.push_back({y, y});
    if (dark) runs.back().second = y;
    inRun = dark;
  }
  return runs;
}

std::string describe(const QRect& r) {
  char text[64];
  std::snprintf(text, sizeof text, "(%d,%d %dx%d)", r.x(), r.y(), r.width(), r.height());
  return text;
}

TEST(Screenshot, WindowUnderXvfbMatchesItsLayout) {
  if (!onPath("xvfb-run") || !onPath("Xvfb")) GTEST_SKIP() << "xvfb-run and Xvfb are needed for the screenshot";
  ScratchDir dir;
  std::filesystem::create_directories(SCREENSHOT_DIR);
  const std::string atStart = std::string(SCREENSHOT_DIR) + "/mervo-window.png";
  const std::string afterRun = std::string(SCREENSHOT_DIR) + "/mervo-window-after-run.png";
  std::filesystem::remove(atStart);
  std::filesystem::remove(afterRun);
  std::string config;
#ifdef MKDEMO_PATH
  ASSERT_EQ(RunProcess({MKDEMO_PATH, dir.Path().string()}, {}), 0);
  config = (dir.Path() / "narv.conf").string();
#else
  config = dir.File("narv.conf", "[OrvaDat]\nTYPE = STANDARD\nPATH = " + dir.Folder("OrvaDat") + "\n");
#endif
  const std::string log = (dir.Path() / "boxes.log").string();
  const int exitCode = RunProcess(
      {"xvfb-run", "-a", "-s", "-screen 0 1024x768x24 -br -nolisten tcp", MERVO_PATH},
      {{"QT_QPA_PLATFORM", "xcb"},  // the X server's screen, whatever the test run uses elsewhere
       {"NARV_CONFIG", config},
       {"MERVO_MODAL_BOX_LOG", log},
       {"MERVO_MODAL_BOX_ANSWER", "default"},
       {"MERVO_TEST_STEPS", "shot:" + atStart + ",ExcecBtn,shot:" + afterRun + ",ExitBtn"}});
  ASSERT_EQ(exitCode, 0);
  const QImage shot(QString::fromStdString(atStart));
  ASSERT_FALSE(shot.isNull()) << atStart;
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
      {"ExcecBtn", QRect(0, 308, 88, 39), QRect(6, 312, 75, 25)},
      {"ExitBtn", QRect(376, 308, 87, 39), QRect(382, 312, 75, 25)},
  };
  for (const ControlCase& c : kControls) {
    SCOPED_TRACE(c.name);
    const QRect found = inkOf(shot, c.region);
    EXPECT_EQ(found, c.expected) << describe(found);
  }
  // Label4 is hidden: its place shows the button face only.
  EXPECT_TRUE(inkOf(shot, QRect(88, 308, 288, 39)).isNull());
  // The two drop-down lists lie beneath the memo, whose white covers them.
  for (const QPoint at : {QPoint(19 + 73, 26 + 9), QPoint(169 + 115, 26 + 9), QPoint(20, 27), QPoint(398, 44)})
    EXPECT_EQ(shot.pixel(kClient + at), kWhite) << at.x() << "," << at.y();
  // The memo's vertical scroll bar along its right edge, and no horizontal one along its bottom.
  EXPECT_NE(shot.pixel(kClient + QPoint(457 - 8, 150)), kWhite);
  EXPECT_EQ(shot.pixel(kClient + QPoint(200, 305 - 4)), kWhite);

  // The buttons' texts in "ＭＳ ゴシック" 13 px: ink no taller than the character height, centred.
  for (const QRect& button : {QRect(6, 312, 75, 25), QRect(382, 312, 75, 25)}) {
    const QRect ink = textInkOf(shot, button.adjusted(3, 3, -3, -3));
    ASSERT_FALSE(ink.isNull());
    EXPECT_GE(ink.height(), 10) << describe(ink);
    EXPECT_LE(ink.height(), 13) << describe(ink);
    EXPECT_LE(std::abs(ink.center().x() - button.center().x()), 2) << describe(ink);
    std::printf("button text ink %s in %s\n", describe(ink).c_str(), describe(button).c_str());
  }

#ifdef MKDEMO_PATH
  // After a run over the demo's tables: log lines in the memo's 13-pixel font, one per line
  // pitch, and the warning label hidden again.
  const QImage after(QString::fromStdString(afterRun));
  ASSERT_FALSE(after.isNull());
  const std::vector<std::pair<int, int>> rows = textRows(after, QRect(8, 6, 430, 296));
  ASSERT_GE(rows.size(), 3u);
  for (std::size_t i = 0; i + 1 < rows.size(); ++i) {
    EXPECT_LE(rows[i].second - rows[i].first + 1, 13);  // no line's ink taller than the font
    EXPECT_GE(rows[i + 1].first - rows[i].first, 13);   // nor closer than its height
  }
  std::printf("log lines: %zu, first ink rows %d-%d, pitch %d\n", rows.size(), rows[0].first, rows[0].second,
              rows[1].first - rows[0].first);
  EXPECT_TRUE(inkOf(after, QRect(88, 308, 288, 39)).isNull());
#endif
}

}  // namespace
