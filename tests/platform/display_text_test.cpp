// The texts of the exception displays and the title, and the screen arithmetic of layouts.
#include <gtest/gtest.h>

#include <stdexcept>

#include "engine/Engine.h"
#include "platform/Forms.h"
#include "platform/Internal.h"

namespace {

struct TextCase {
  const char* name;
  std::string message;
  std::string shown;
};

// The cases pin down one rule: a full stop is appended only when the message's last byte sorts
// above '.' (0x2E). The full stop, ')', ',', '-', space and line break all lie at or below it and
// are left alone, while '/' (0x2F) is the first byte that gets one. A trail byte such as 0x42 and
// the single byte 0xC3 are above it too, so they get one. An empty message stays empty.
TEST(ExceptionDisplay, FullStopIsAddedAfterBytesAboveIt) {
  const TextCase kCases[] = {
      {"letter", "Table is locked", "Table is locked."},
      {"digit", "Narv error $2204", "Narv error $2204."},
      {"full stop", "Done.", "Done."},
      {"closing parenthesis", "failed (code 12)", "failed (code 12)"},
      {"comma", "a,", "a,"},
      {"hyphen", "a-", "a-"},
      {"space", "trailing ", "trailing "},
      {"line break", "two\n", "two\n"},
      {"slash, the first byte above the full stop", "C:/", "C:/."},
      {"ideographic full stop", "\x8e\xa9\x93\xae\x8f\x43\x95\x9c\x82\xb5\x82\xdc\x82\xb7\x81\x42",
       "\x8e\xa9\x93\xae\x8f\x43\x95\x9c\x82\xb5\x82\xdc\x82\xb7\x81\x42."},  // 自動修復します。
      {"half-width katakana", "\xc3", "\xc3."},
      {"empty", "", ""},
  };
  for (const TextCase& c : kCases) {
    // Each case is traced by its name, so a failing row reports which case it was.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ExceptionDisplayText(c.message), c.shown);
  }
}

struct TitleCase {
  const char* path;  // UTF-8
  std::string title;  // code page 932
};

// The cases show the rule: take the part after the last '/', cut it at its first dot, and keep the
// first character while lowering the rest. For example, "C/TABLETOOL.EXE" gives "TABLETOOL", then
// "Tabletool". A name that starts with a dot gives an empty title. The last case shows that
// lowering also reaches full-width letters once the path has been converted to code page 932.
TEST(ApplicationTitle, FileNameWithoutDirectoryAndFromFirstDotOn) {
  const TitleCase kCases[] = {
      {"C/TABLETOOL.EXE", "Tabletool"},
      {"/opt/tools/My.Table.Tool.exe", "My"},
      {"/usr/bin/Mervo", "Mervo"},
      {"mervo", "mervo"},               // the first character keeps its case
      {"/home/x.y/TOOL", "Tool"},       // a dot in a folder's name does not count
      {"/tmp/.hidden", ""},
      {"/tmp/X", "X"},
      {"/tmp/x.Y", "x"},
      {"/tmp/\xe8\xa1\xa8\xef\xbc\xa1\xef\xbc\xa2.EXE", "\x95\x5c\x82\x81\x82\x82"},  // 表ＡＢ -> 表ａｂ
  };
  for (const TitleCase& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(TitleFromExecutable(c.path), c.title);
  }
}

// The title is derived from the running executable, so this holds only while the test binary is
// named platform_tests.
TEST(ApplicationTitle, IsTheTestProgramsOwn) { EXPECT_EQ(Application->Title(), "platform_tests"); }

// EngineStartCheck(0x2204) must throw EDBEngineError. The text is split at its first line break.
// The first line must name the class, the program between spaces and at least one hexadecimal
// digit. The rest must equal the default display of EngineStartErrorMessage(0x2204), so the same
// full-stop rule applies.
TEST(LastResortDisplay, NamesClassFileAndAddressThenTheMessage) {
  const std::string startFailed = EngineStartErrorMessage(0x2204);
  try {
    EngineStartCheck(0x2204);
    FAIL() << "no exception";
  } catch (const EDBEngineError& error) {
    const std::string text = LastResortText(error, "Mervo");
    const std::size_t lineBreak = text.find('\n');
    // ASSERT ends the test here, so lineBreak + 1 below is never taken from npos.
    ASSERT_NE(lineBreak, std::string::npos);
    const std::string first = text.substr(0, lineBreak);
    EXPECT_NE(first.find("EDBEngineError"), std::string::npos) << first;
    EXPECT_NE(first.find(" Mervo "), std::string::npos) << first;
    EXPECT_NE(first.find_first_of("0123456789ABCDEF"), std::string::npos) << first;
    EXPECT_EQ(text.substr(lineBreak + 1), ExceptionDisplayText(startFailed));
  }
}

TEST(LastResortDisplay, MessageEndingInFullStopIsShownAsItIs) {
  // A std::runtime_error is named by its qualified name, and its message, which already ends in
  // '.', gets nothing more.
  const std::string text = LastResortText(std::runtime_error("stopped."), "TABLETOOL.EXE");
  EXPECT_NE(text.find("TABLETOOL.EXE"), std::string::npos);
  EXPECT_NE(text.find("std::runtime_error"), std::string::npos);
  EXPECT_EQ(text.substr(text.find('\n') + 1), "stopped.");
}

struct ScaleCase {
  int dpi;
  int fontHeight15;  // a 15-pixel font on that screen
  int textHeight;    // the window font's text height
  int clientWidth;   // 463 pixels of the layout
};

// ScaleFor(96, 11, dpi) takes a layout made for 96 dpi with an 11-pixel text height. Fonts scale
// by dpi / 96, while lengths scale by the new text height / 11. At 120 dpi, the font is 15 * 120 /
// 96 = 18.75, which rounds to 19. At 144 dpi it is 22.5, giving 23, and at 72 dpi it is 11.25,
// giving 11.
TEST(LayoutScale, FontsByDensityPlacesByTextHeight) {
  const ScaleCase kCases[] = {
      {96, 15, 11, 463},
      {120, 19, 14, 589},   // 13.75 -> 14; 463 * 14 / 11 = 589.3
      {144, 23, 17, 716},   // 16.5 -> 17 (halves away from zero); 715.5 -> 716
      {72, 11, 8, 337},     // 8.25 -> 8; 336.7 -> 337
      {0, 15, 11, 463},     // an unknown density is taken as the layout's own
  };
  for (const ScaleCase& c : kCases) {
    SCOPED_TRACE(c.dpi);
    const platform::LayoutScale scale = platform::ScaleFor(96, 11, c.dpi);
    EXPECT_EQ(scale.Font(15), c.fontHeight15);
    EXPECT_EQ(scale.textHeight, c.textHeight);
    EXPECT_EQ(scale.Length(463), c.clientWidth);
  }
}

// MulDiv rounds a * b / c to the nearest integer, with halves going away from zero. Traced: 3/2 =
// 1.5 gives 2, -1.5 gives -2, 10/4 = 2.5 gives 3, 768/72 = 10.67 gives 11, 960/72 = 13.33 gives 13
// and 1056/72 = 14.67 gives 15. A zero divisor returns -1 instead of trapping.
TEST(LayoutScale, MulDivRoundsHalvesAwayFromZero) {
  EXPECT_EQ(platform::MulDiv(3, 1, 2), 2);
  EXPECT_EQ(platform::MulDiv(-3, 1, 2), -2);
  EXPECT_EQ(platform::MulDiv(5, 2, 4), 3);
  EXPECT_EQ(platform::MulDiv(8, 96, 72), 11);
  EXPECT_EQ(platform::MulDiv(10, 96, 72), 13);
  EXPECT_EQ(platform::MulDiv(11, 96, 72), 15);
  EXPECT_EQ(platform::MulDiv(1, 1, 0), -1);
}

// Code page 932 bytes must survive the trip to QString and back unchanged, '~' and '\\' included.
// A character with no code page 932 form becomes one '?', even when it takes two UTF-16 units, as
// the four-byte UTF-8 character does. A lead byte with no trail decodes to U+FFFD.
TEST(TextConversion, CodePage932RoundTripsAndMarksWhatItCannotHold) {
  // Without conversion support every check below would be meaningless, so ASSERT stops the test.
  ASSERT_TRUE(platform::TextConversionAvailable());
  const std::string bytes = "\x83\x47\x83\x89\x81\x5b \x87\x40 \xfa\x40 ~\\";  // エラー ① ⅰ ~\ .
  const QString text = platform::ToQString(bytes);
  EXPECT_EQ(text, QString::fromUtf8("\xe3\x82\xa8\xe3\x83\xa9\xe3\x83\xbc \xe2\x91\xa0 \xe2\x85\xb0 ~\\"));
  EXPECT_EQ(platform::FromQString(text), bytes);
  EXPECT_EQ(platform::FromQString(QString::fromUtf8("a\xc3\x84" "b\xf0\x9f\x98\x80" "c")), "a?b?c");
  EXPECT_EQ(platform::ToQString("ab\x83"), QString::fromUtf8("ab\xef\xbf\xbd"));  // a lead byte without its trail
}

// LastResortMessage follows a different rule from ExceptionDisplayText. It appends '.' unless the
// last byte already is one, so ')' and a space get one and an empty message becomes ".".
TEST(LastResortDisplay, AddsAFullStopUnlessTheMessageEndsInOne) {
  const TextCase kCases[] = {
      {"letter", "cannot start", "cannot start."},
      {"full stop", "Done.", "Done."},
      {"closing parenthesis, left alone by the default display", "failed (code 12)", "failed (code 12)."},
      {"space", "trailing ", "trailing ."},
      {"ideographic full stop", "\x8e\xa9\x93\xae\x81\x42", "\x8e\xa9\x93\xae\x81\x42."},  // 自動。
      {"empty", "", "."},
  };
  for (const TextCase& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LastResortMessage(c.message), c.shown);
  }
}

}  // namespace
