// A form's stored layout: a Qt Designer .ui file, read with QXmlStreamReader into a tree of the
// components it describes. Only the toolkit includes this.
#pragma once

#include <QColor>
#include <QRect>
#include <QString>
#include <QStringList>

#include <vector>

namespace platform {

struct LayoutValue {
  enum class Kind { String, Bool, Number, Rect, Font, Enum, Set, IconSet, Color };
  Kind kind = Kind::String;
  QString text;  // string, enum, set, iconset (the image's resource path)
  bool boolean = false;
  int number = 0;
  QRect rect;
  struct {
    QString family;
    int pointSize = -1;
    bool bold = false;
  } font;
  QColor color;
};

struct LayoutProperty {
  QString name;
  bool dynamic = false;  // stdset="0": a setting of the toolkit's own (events, frame, colours)
  LayoutValue value;
  qint64 line = 0;
};

struct LayoutNode {
  QString className;
  QString name;
  std::vector<LayoutProperty> properties;
  QStringList items;  // a combo box's stored items
  std::vector<LayoutNode> children;
  qint64 line = 0;
};

struct Layout {
  QString source;  // the resource it was read from
  LayoutNode root;
  QStringList tabStops;
};

// Reads the layout at resourcePath (":/layouts/MainForm.ui"). EReadError names the source, the
// line and the fault.
Layout ReadLayout(const QString& resourcePath);
Layout ParseLayout(const QByteArray& xml, const QString& source);

}  // namespace platform
