// Code page 932 at the screen's edge, screen arithmetic, and the fonts the layouts name.
#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>
#include <QStringDecoder>
#include <QStringEncoder>

#include <cstdlib>

#include "platform/Internal.h"

namespace platform {
namespace {

constexpr const char kCodePage[] = "cp932";

}  // namespace

bool TextConversionAvailable() {
  // A probe with a double-byte character: a converter that merely exists under the name is not
  // enough, it must give back the right characters (エラー。).
  QStringDecoder decoder(kCodePage, QStringConverter::Flag::Stateless);
  if (!decoder.isValid()) return false;
  const QString probe = decoder.decode(QByteArrayView("\x83\x47\x83\x89\x81\x5b\x81\x42"));
  return !decoder.hasError() && probe == QString::fromUtf8("\xe3\x82\xa8\xe3\x83\xa9\xe3\x83\xbc\xe3\x80\x82");
}

QString ToQString(std::string_view cp932) {
  QStringDecoder decoder(kCodePage, QStringConverter::Flag::Stateless);
  // A lead byte at the very end has no trail byte to wait for: it shows as U+FFFD, where the
  // converter would drop it.
  std::size_t complete = 0;
  while (complete < cp932.size()) {
    const auto byte = static_cast<unsigned char>(cp932[complete]);
    const bool lead = (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
    if (lead && complete + 1 == cp932.size()) break;
    complete += lead ? 2 : 1;
  }
  QString text = decoder.decode(QByteArrayView(cp932.data(), static_cast<qsizetype>(complete)));
  if (complete < cp932.size()) text += QChar::ReplacementCharacter;
  return text;
}

std::string FromQString(const QString& text) {
  QStringEncoder encoder(kCodePage, QStringConverter::Flag::Stateless);
  QByteArray bytes = encoder.encode(text);
  if (!encoder.hasError()) return bytes.toStdString();
  // One character at a time, so that only what code page 932 cannot hold becomes "?".
  std::string out;
  for (qsizetype i = 0; i < text.size();) {
    const qsizetype length = (text.at(i).isHighSurrogate() && i + 1 < text.size()) ? 2 : 1;
    QStringEncoder one(kCodePage, QStringConverter::Flag::Stateless);
    const QByteArray piece = one.encode(text.mid(i, length));
    out += one.hasError() ? std::string("?") : piece.toStdString();
    i += length;
  }
  return out;
}

int MulDiv(int a, int b, int c) {
  if (c == 0) return -1;
  const long long product = static_cast<long long>(a) * b;
  const long long half = std::llabs(static_cast<long long>(c)) / 2;
  const bool negative = (product < 0) != (c < 0);
  const long long magnitude = (std::llabs(product) + half) / std::llabs(static_cast<long long>(c));
  return static_cast<int>(negative ? -magnitude : magnitude);
}

LayoutScale ScaleFor(int designDpi, int designTextHeight, int screenDpi) {
  LayoutScale scale;
  scale.designDpi = designDpi > 0 ? designDpi : 96;
  scale.screenDpi = screenDpi > 0 ? screenDpi : scale.designDpi;
  scale.designTextHeight = designTextHeight > 0 ? designTextHeight : 11;
  // The window font's character height is its pixel size, so its text height on this screen is
  // the scaled height itself.
  scale.textHeight = scale.Font(scale.designTextHeight);
  return scale;
}

int ScreenDpi() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen != nullptr ? static_cast<int>(screen->logicalDotsPerInchY() + 0.5) : 96;
}

namespace {

struct Substitution {
  const char* layoutFamily;  // UTF-8
  const char* installed[3];  // first one installed wins
};

const Substitution kSubstitutions[] = {
    // ＭＳ ゴシック: IPAGothic has the same metrics (monospaced, full-width = em).
    {"\xef\xbc\xad\xef\xbc\xb3 \xe3\x82\xb4\xe3\x82\xb7\xe3\x83\x83\xe3\x82\xaf", {"IPAGothic", "IPAゴシック", nullptr}},
    {"MS Sans Serif", {"DejaVu Sans", "Liberation Sans", nullptr}},
};

}  // namespace

QString SubstituteFamily(const QString& family) {
  const QStringList installed = QFontDatabase::families();
  for (const Substitution& s : kSubstitutions) {
    if (family != QString::fromUtf8(s.layoutFamily)) continue;
    for (const char* candidate : s.installed)
      if (candidate != nullptr && installed.contains(QString::fromUtf8(candidate)))
        return QString::fromUtf8(candidate);
  }
  return family;  // installed as it is, or left to the font matcher
}

void InstallFontSubstitutions() {
  for (const Substitution& s : kSubstitutions) {
    const QString family = QString::fromUtf8(s.layoutFamily);
    const QString target = SubstituteFamily(family);
    if (target != family) QFont::insertSubstitution(family, target);
  }
}

QFont ToQFont(const TFont& font, int pixelHeight) {
  QFont qfont(SubstituteFamily(ToQString(font.Name)));
  qfont.setPixelSize(pixelHeight > 0 ? pixelHeight : 1);
  qfont.setBold(font.Bold);
  return qfont;
}

}  // namespace platform
