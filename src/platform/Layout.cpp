/*
 * Turns a Qt Designer .ui document into a Layout tree with a recursive reader over one
 * QXmlStreamReader. Read walks the children of <ui>, ReadWidget recurses into nested widgets, and
 * ReadProperty reads exactly one value through ReadValue. Each step starts with the stream on its
 * start element and returns once that element's end has been read, so the callers' loops carry on
 * from there. Every fault goes through Fail, which throws EReadError naming the source and the
 * current line. ParseLayout reads bytes, and ReadLayout first loads them from a file or Qt
 * resource path.
 */
#include "platform/Layout.h"

#include <QFile>
#include <QXmlStreamReader>

#include "platform/Exceptions.h"
#include "platform/Internal.h"

namespace platform {
namespace {

// One reader per document: the stream is consumed as it goes, so Read can run only once.
class Reader {
 public:
  Reader(const QByteArray& xml, const QString& source) : xml_(xml), source_(source) {}

  // Accepts exactly one top-level <widget>; <tabstop> texts are kept in document order.
  Layout Read() {
    Layout layout;
    layout.source = source_;
    bool haveRoot = false;
    if (!xml_.readNextStartElement() || xml_.name() != u"ui") Fail("the document is not a <ui> layout");
    while (xml_.readNextStartElement()) {
      const auto name = xml_.name();
      if (name == u"widget") {
        if (haveRoot) Fail("a second top-level <widget>");
        layout.root = ReadWidget();
        haveRoot = true;
      } else if (name == u"tabstops") {
        // readElementText also consumes each </tabstop>, so this loop ends at </tabstops>.
        while (xml_.readNextStartElement()) {
          if (xml_.name() != u"tabstop") Fail("<tabstops> holds only <tabstop>");
          layout.tabStops << xml_.readElementText();
        }
      } else {
        xml_.skipCurrentElement();  // class, customwidgets, resources, connections: nothing to build
      }
    }
    // readNextStartElement also returns false on malformed XML, so without this check a truncated
    // document could pass with a partial tree.
    CheckXml();
    if (!haveRoot) Fail("no <widget> for the form");
    return layout;
  }

 private:
  // Unlike Read, an unknown child element is a fault here and is not skipped; for example, a
  // <layout> element fails.
  LayoutNode ReadWidget() {
    LayoutNode node;
    // The widget's start line, kept for messages about this node.
    node.line = xml_.lineNumber();
    node.className = xml_.attributes().value(QStringLiteral("class")).toString();
    node.name = xml_.attributes().value(QStringLiteral("name")).toString();
    if (node.className.isEmpty() || node.name.isEmpty()) Fail("a <widget> without class or name");
    while (xml_.readNextStartElement()) {
      const auto name = xml_.name();
      if (name == u"property") {
        node.properties.push_back(ReadProperty());
      } else if (name == u"widget") {
        node.children.push_back(ReadWidget());
      } else if (name == u"item") {
        node.items << ReadItem();
      } else {
        Fail("<" + xml_.name().toString() + "> is not supported in a <widget>");
      }
    }
    return node;
  }

  // An <item> with no property gives an empty string, and with several text properties the last
  // one wins.
  QString ReadItem() {
    QString text;
    while (xml_.readNextStartElement()) {
      if (xml_.name() != u"property") Fail("an <item> holds only its text property");
      LayoutProperty property = ReadProperty();
      if (property.name != u"text" || property.value.kind != LayoutValue::Kind::String)
        Fail("an <item> holds only its text property");
      text = property.value.text;
    }
    return text;
  }

  // For example, <property name="text"><string>Hi</string></property> gives the name "text" with
  // the String value "Hi". Only stdset="0" sets dynamic; an absent or other stdset leaves it
  // false.
  LayoutProperty ReadProperty() {
    LayoutProperty property;
    property.line = xml_.lineNumber();
    property.name = xml_.attributes().value(QStringLiteral("name")).toString();
    property.dynamic = xml_.attributes().value(QStringLiteral("stdset")) == u"0";
    if (property.name.isEmpty()) Fail("a <property> without a name");
    if (!xml_.readNextStartElement()) Fail("property " + property.name + " has no value");
    property.value = ReadValue();
    // ReadValue leaves the stream after the value's end tag, so a false result here means
    // </property> was reached.
    if (xml_.readNextStartElement()) Fail("property " + property.name + " has more than one value");
    return property;
  }

  // Each branch consumes the value element up to its end tag. String and cstring texts are kept
  // untrimmed, while the texts of other kinds are trimmed.
  LayoutValue ReadValue() {
    LayoutValue value;
    const QString kind = xml_.name().toString();
    if (kind == u"string" || kind == u"cstring") {
      value.kind = LayoutValue::Kind::String;
      value.text = xml_.readElementText();
    } else if (kind == u"bool") {
      value.kind = LayoutValue::Kind::Bool;
      const QString text = xml_.readElementText().trimmed();
      if (text != u"true" && text != u"false") Fail("<bool> must be true or false, not " + text);
      value.boolean = text == u"true";
    } else if (kind == u"number") {
      value.kind = LayoutValue::Kind::Number;
      value.number = Number(xml_.readElementText());
    } else if (kind == u"enum" || kind == u"set") {
      value.kind = kind == u"enum" ? LayoutValue::Kind::Enum : LayoutValue::Kind::Set;
      value.text = xml_.readElementText().trimmed();
    } else if (kind == u"rect") {
      value.kind = LayoutValue::Kind::Rect;
      // Any part that is missing stays 0, and a repeated part keeps its last value.
      int x = 0, y = 0, width = 0, height = 0;
      while (xml_.readNextStartElement()) {
        const QString part = xml_.name().toString();
        const int n = Number(xml_.readElementText());
        if (part == u"x") x = n;
        else if (part == u"y") y = n;
        else if (part == u"width") width = n;
        else if (part == u"height") height = n;
        else Fail("<rect> has no part <" + part + ">");
      }
      value.rect = QRect(x, y, width, height);
    } else if (kind == u"font") {
      value.kind = LayoutValue::Kind::Font;
      while (xml_.readNextStartElement()) {
        const QString part = xml_.name().toString();
        const QString text = xml_.readElementText().trimmed();
        if (part == u"family") value.font.family = text;
        else if (part == u"pointsize") value.font.pointSize = Number(text);
        else if (part == u"bold") value.font.bold = text == u"true";
        else if (part == u"weight") value.font.bold = value.font.bold || Number(text) >= 63;
        else Fail("<font> part <" + part + "> is not supported");
      }
    } else if (kind == u"color") {
      value.kind = LayoutValue::Kind::Color;
      int rgb[3] = {0, 0, 0};
      while (xml_.readNextStartElement()) {
        const QString part = xml_.name().toString();
        const int n = Number(xml_.readElementText());
        if (part == u"red") rgb[0] = n;
        else if (part == u"green") rgb[1] = n;
        else if (part == u"blue") rgb[2] = n;
        else Fail("<color> has no part <" + part + ">");
      }
      value.color = QColor(rgb[0], rgb[1], rgb[2]);
    } else if (kind == u"iconset" || kind == u"pixmap") {
      value.kind = LayoutValue::Kind::IconSet;
      if (kind == u"pixmap") {
        value.text = xml_.readElementText().trimmed();
      } else {
        // Only normaloff is kept; every other part of an iconset is read and dropped.
        while (xml_.readNextStartElement()) {
          const QString part = xml_.name().toString();
          const QString text = xml_.readElementText().trimmed();
          if (part == u"normaloff") value.text = text;
        }
      }
    } else {
      Fail("values of kind <" + kind + "> are not supported");
    }
    return value;
  }

  // For example, " 12 " gives 12. "1.5", an empty text and values outside int's range all fail,
  // because toInt reports them as not ok.
  int Number(const QString& text) {
    bool ok = false;
    const int n = text.trimmed().toInt(&ok);
    if (!ok) Fail("'" + text + "' is not a number");
    return n;
  }

  void CheckXml() {
    if (xml_.hasError()) Fail(xml_.errorString());
  }

  // The line is the stream's current line, not necessarily the element's start line. When the XML
  // itself is in error, its message replaces what.
  [[noreturn]] void Fail(const QString& what) {
    const QString message = source_ + ":" + QString::number(xml_.lineNumber()) + ": " +
                            (xml_.hasError() ? xml_.errorString() : what);
    throw EReadError(FromQString(message));
  }

  QXmlStreamReader xml_;
  QString source_;
};

}  // namespace

// source is used only in error messages and in Layout::source.
Layout ParseLayout(const QByteArray& xml, const QString& source) { return Reader(xml, source).Read(); }

Layout ReadLayout(const QString& resourcePath) {
  QFile file(resourcePath);
  if (!file.open(QIODevice::ReadOnly))
    throw EReadError(FromQString(resourcePath + ": the stored layout cannot be opened: " + file.errorString()));
  // QFile opens ":/..." paths from the Qt resource system as well as ordinary files.
  return ParseLayout(file.readAll(), resourcePath);
}

}  // namespace platform
