#include "platform/pasteboard.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QUrl>

namespace velmo {
namespace VELMO_UNITY_ID {

PasteboardSnapshot::Item richItem() {
  return {{"text/plain", "Hello"},
          {"text/html", "<b>Hello</b>"},
          {"image/png", QByteArray("\x89PNG\r\n\x1a\n\0\0rest", 14)},
          {"application/x-velmo-test", QByteArray("\0\1\2\3", 4)}};
}

TEST(Pasteboard, SnapshotAndRestoreKeepEveryTypeByteForByte) {
  Pasteboard board;
  PasteboardSnapshot original;
  original.items.push_back(richItem());
  board.restore(original);
  const PasteboardSnapshot taken = board.snapshot();
  ASSERT_EQ(taken.items.size(), 1u);
  // Qt adds no type of its own to what it was given; every byte survives.
  EXPECT_EQ(taken, original);

  board.writeString("other text");
  EXPECT_EQ(board.string(), "other text");
  board.restore(taken);
  EXPECT_EQ(board.snapshot(), original);
  EXPECT_EQ(board.string(), "Hello");
}

TEST(Pasteboard, AnEmptySnapshotEmptiesAndAnUnreadableOneChangesNothing) {
  Pasteboard board;
  board.clearContents();
  const PasteboardSnapshot empty = board.snapshot();
  EXPECT_TRUE(empty.isEmpty());
  EXPECT_FALSE(empty.unreadable);

  board.writeString("keep me");
  PasteboardSnapshot unknown;
  unknown.unreadable = true;
  board.restore(unknown);
  EXPECT_EQ(board.string(), "keep me");

  board.restore(empty);
  EXPECT_EQ(board.string(), std::nullopt);
  EXPECT_TRUE(board.snapshot().isEmpty());
}

TEST(Pasteboard, TransientTextCarriesTheMarks) {
  Pasteboard board;
  board.writeString("borrowed", true);
  EXPECT_TRUE(board.isTransient());
  EXPECT_EQ(board.string(), "borrowed");
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  ASSERT_NE(data, nullptr);
  EXPECT_TRUE(data->hasFormat("org.nspasteboard.TransientType"));
  EXPECT_EQ(data->data("x-kde-passwordManagerHint"), "secret");

  board.writeString("plain");
  EXPECT_FALSE(board.isTransient());
  EXPECT_FALSE(QGuiApplication::clipboard()->mimeData()->hasFormat("x-kde-passwordManagerHint"));
}

TEST(Pasteboard, APictureGoesAsImageAndAsFile) {
  Pasteboard board;
  QImage image(4, 3, QImage::Format_ARGB32);
  image.fill(QColor(200, 40, 10));
  board.writeImage(image, "/home/someone/Pictures/Velmo/a picture.png");
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  ASSERT_NE(data, nullptr);
  ASSERT_TRUE(data->hasImage());
  const QImage pasted = qvariant_cast<QImage>(data->imageData());
  EXPECT_EQ(pasted.size(), QSize(4, 3));
  EXPECT_EQ(pasted.pixelColor(1, 1), QColor(200, 40, 10));
  ASSERT_EQ(data->urls().size(), 1);
  EXPECT_EQ(data->urls()[0].toLocalFile(), "/home/someone/Pictures/Velmo/a picture.png");
  EXPECT_EQ(data->data("x-special/gnome-copied-files"),
            "copy\nfile:///home/someone/Pictures/Velmo/a%20picture.png");
  EXPECT_FALSE(board.isTransient());

  // Without a file only the image.
  board.writeImage(image);
  EXPECT_TRUE(QGuiApplication::clipboard()->mimeData()->hasImage());
  EXPECT_FALSE(QGuiApplication::clipboard()->mimeData()->hasUrls());
}

TEST(Pasteboard, TheChangeCountMovesOnEveryChange) {
  Pasteboard board;
  const auto start = board.changeCount();
  board.writeString("one");
  const auto afterOne = board.changeCount();
  EXPECT_GT(afterOne, start);
  // Also when someone else writes.
  QGuiApplication::clipboard()->setText("two");
  EXPECT_GT(board.changeCount(), afterOne);
  // The selection buffer is another board.
  Pasteboard selection(QClipboard::Selection);
  const auto before = board.changeCount();
  selection.writeString("selected");
  EXPECT_EQ(board.changeCount(), before);
}

}  // namespace
}  // namespace velmo
