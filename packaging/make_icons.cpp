// Makes the hicolor theme's PNG sizes of the program's icon from its own picture (res/Mervo.xpm),
// at build time. The picture is drawn on a pixel grid, so it is scaled without smoothing.
//
//   make_icons PICTURE.xpm OUTDIR SIZE...   writes OUTDIR/<SIZE>x<SIZE>.png
#include <QImage>
#include <QString>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: make_icons PICTURE.xpm OUTDIR SIZE...\n");
    return 2;
  }
  const QImage picture(QString::fromLocal8Bit(argv[1]));
  if (picture.isNull()) {
    std::fprintf(stderr, "make_icons: %s: not a picture Qt can read\n", argv[1]);
    return 1;
  }
  for (int i = 3; i < argc; ++i) {
    const int size = std::atoi(argv[i]);
    if (size <= 0) {
      std::fprintf(stderr, "make_icons: %s: not a size\n", argv[i]);
      return 2;
    }
    const QImage scaled = picture.scaled(size, size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    const QString out = QString::fromLocal8Bit(argv[2]) + "/" + QString::number(size) + "x" +
                        QString::number(size) + ".png";
    if (!scaled.save(out, "PNG")) {
      std::fprintf(stderr, "make_icons: cannot write %s\n", out.toLocal8Bit().constData());
      return 1;
    }
  }
  return 0;
}
