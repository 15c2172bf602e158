// The form on screens of other sizes and densities: the offscreen platform is given a configured
// screen, so each case runs the form in a process of its own (screen_probe) on that screen.
#include <gtest/gtest.h>

#include <QRect>
#include <QSize>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "Support.h"

namespace {

struct Screen {
  int width;
  int height;
  int dpi;
};

struct Probe {
  QRect frame;
  QSize client;
  QRect okButton;
  int windowFont = 0;
  int okFont = 0;
};

// Runs the probe on one screen; form scaling is the toolkit's own here, so Qt's is off.
Probe probeOn(const ScratchEngine& dir, const Screen& screen) {
  const std::string config = (dir.Dir() / "screen.json").string();
  std::ofstream(config) << "{\"windowFrameMargins\": false, \"screens\": [{\"name\": \"probe\", \"x\": 0, \"y\": 0, "
                        << "\"width\": " << screen.width << ", \"height\": " << screen.height
                        << ", \"logicalDpi\": " << screen.dpi << ", \"logicalBaseDpi\": 96, \"dpr\": 1}]}";
  const std::string command = "QT_ENABLE_HIGHDPI_SCALING=0 QT_QPA_PLATFORM='offscreen:configfile=" + config + "' '" +
                              SCREEN_PROBE_PATH + "'";
  Probe probe;
  FILE* out = popen(command.c_str(), "r");
  if (out == nullptr) return probe;
  char line[256];
  while (std::fgets(line, sizeof line, out) != nullptr) {
    std::istringstream in(line);
    std::string key;
    in >> key;
    int a = 0, b = 0, c = 0, d = 0;
    if (key == "frame" && in >> a >> b >> c >> d) probe.frame = QRect(a, b, c, d);
    if (key == "client" && in >> a >> b) probe.client = QSize(a, b);
    if (key == "okButton" && in >> a >> b >> c >> d) probe.okButton = QRect(a, b, c, d);
    if (key == "font" && in >> a >> b) {
      probe.windowFont = a;
      probe.okFont = b;
    }
  }
  EXPECT_EQ(pclose(out), 0) << command;
  return probe;
}

TEST(FormScaling, OnADenserScreenFontsScaleByDensityAndPlacesByTextHeight) {
  struct DensityCase {
    int dpi;
    QSize client;    // 300 x 200 in the layout
    QRect okButton;  // (10, 10, 75, 25) in the layout
    int windowFont;  // 11 pixels in the layout
  };
  const DensityCase kCases[] = {
      {96, QSize(300, 200), QRect(10, 10, 75, 25), 11},
      {120, QSize(382, 255), QRect(13, 13, 95, 32), 14},   // text height 14: lengths * 14 / 11
      {144, QSize(464, 309), QRect(15, 15, 116, 39), 17},  // text height 17 (16.5 rounded)
  };
  ScratchEngine dir;
  for (const DensityCase& c : kCases) {
    SCOPED_TRACE(c.dpi);
    const Probe probe = probeOn(dir, {1024, 768, c.dpi});
    EXPECT_EQ(probe.client, c.client);
    EXPECT_EQ(probe.frame.topLeft(), QPoint(10, 20));  // the place on the screen is not scaled
    EXPECT_EQ(probe.okButton, c.okButton);
    EXPECT_EQ(probe.windowFont, c.windowFont);
    EXPECT_EQ(probe.okFont, c.windowFont);  // the window font, inherited
  }
}

TEST(FormPlace, AFrameThatWouldLeaveTheScreenIsMovedOntoItWholeKeepingItsSize) {
  struct PlaceCase {
    const char* name;
    Screen screen;
    QPoint corner;  // the layout's place is (10, 20); the form 300 x 200 at 96 dpi
  };
  const PlaceCase kCases[] = {
      {"fits where the layout puts it", {1024, 768, 96}, QPoint(10, 20)},
      {"fits exactly", {310, 220, 96}, QPoint(10, 20)},
      {"too far right", {305, 768, 96}, QPoint(5, 20)},
      {"too low", {1024, 210, 96}, QPoint(10, 10)},
      {"both", {300, 200, 96}, QPoint(0, 0)},
      {"larger than the screen: its top-left corner shows", {250, 150, 96}, QPoint(0, 0)},
      {"scaled up on a dense screen", {470, 320, 144}, QPoint(6, 11)},  // 464 x 309
  };
  ScratchEngine dir;
  for (const PlaceCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const Probe probe = probeOn(dir, c.screen);
    EXPECT_EQ(probe.frame.topLeft(), c.corner);
    EXPECT_EQ(probe.frame.size(), probe.client);  // no frame on this platform
    EXPECT_EQ(probe.client, c.screen.dpi == 96 ? QSize(300, 200) : QSize(464, 309));  // the size is kept
  }
}

}  // namespace
