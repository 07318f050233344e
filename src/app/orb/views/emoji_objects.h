// EmojiObjects: colour emoji in a text document, each drawn from a picture
// made once. Qt's colour emoji font keeps no glyphs: every layout of a
// paragraph read each of its emoji's pictures from the font file again, and
// a paragraph that grows with a streamed answer is laid out at every piece.
// In a document set up here an emoji (one grapheme cluster the colour font
// shows) stands as one object character whose format carries its text; its
// size and its picture are made once per emoji, font and colour and kept.
// A line holding emoji is as tall as its text alone, and each picture sits
// where the font draws the emoji.
//
// The document's text then holds an object character where an emoji is:
// text() and html() give a stretch of it with the emoji back, places() tells
// where they stand. GUI thread only.
//
//   EmojiObjects::install(document);
//   EmojiObjects::insert(cursor, QStringLiteral("Done 🎉"), format);
//   EmojiObjects::text(QTextCursor(document).select(...));  // "Done 🎉"
#pragma once

#include <QColor>
#include <QFont>
#include <QHash>
#include <QObject>
#include <QPixmap>
#include <QSizeF>
#include <QString>
#include <QStringView>
#include <QTextFormat>
#include <QTextObjectInterface>
#include <vector>

class QTextCharFormat;
class QTextCursor;
class QTextDocument;

namespace velmo {

class EmojiObjects : public QObject, public QTextObjectInterface {
  Q_OBJECT
  Q_INTERFACES(QTextObjectInterface)

 public:
  static constexpr int kObjectType = QTextFormat::UserObject + 17;
  static constexpr int kTextProperty = QTextFormat::UserProperty + 17;

  // Lets a document lay out and draw emoji objects.
  static void install(QTextDocument* document);
  // Inserts text in a format at the cursor, each emoji as an object.
  static void insert(QTextCursor& cursor, QStringView text, const QTextCharFormat& format);
  // Whether a grapheme cluster is one the colour emoji font shows: an emoji
  // shown as a picture by default, a newer one asked to be (U+FE0F), or a
  // flag.
  static bool isEmoji(QStringView cluster);
  // The characters a text takes in a document (each emoji one).
  static int documentLength(QStringView text);
  // The emoji an object's format carries; empty for any other format.
  static QString emojiOf(const QTextFormat& format);

  // A stretch of a document as plain text (as QTextDocumentFragment gives
  // it), with its emoji, and as HTML with its emoji.
  static QString text(const QTextCursor& range);
  static QString html(const QTextCursor& range);

  // Where a document's emoji stand: each object's position, how many
  // characters more its emoji has as text than the one it takes there, and
  // the emoji.
  struct Place {
    int position = 0;
    int extra = 0;
    QString emoji;
  };
  static std::vector<Place> places(const QTextDocument* document);

  // How many emoji sizes and pictures have been made (each once per emoji,
  // font and colour, however often the text is laid out and painted).
  static int madeCount();

  QSizeF intrinsicSize(QTextDocument* document, int position, const QTextFormat& format) override;
  void drawObject(QPainter* painter, const QRectF& rect, QTextDocument* document, int position,
                  const QTextFormat& format) override;

 private:
  EmojiObjects() = default;
  static EmojiObjects& shared();

  struct Shape {
    QFont font;
    qreal advance = 0;
    qreal ascent = 0;
    qreal descent = 0;
  };
  // The emoji's size in a format's font, measured once.
  const Shape& shapeOf(const QString& emoji, const QFont& font);
  static QFont fontOf(const QTextFormat& format, const QTextDocument* document);

  QHash<QString, Shape> shapes_;
  QHash<QString, QPixmap> pictures_;
  int made_ = 0;
};

}  // namespace velmo
