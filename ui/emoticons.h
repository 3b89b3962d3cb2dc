#pragma once
// The emoticon pictures of the room window's image list: 15 x 15 each, in a fixed order
// that chat lines refer to by index; index 0 is the default face.

#include <QPixmap>
#include <vector>

class QPainter;

class EmoticonList {
 public:
  static constexpr int kSize = 15;
  static constexpr int kCount = 34;

  // The pictures compiled into the program (loaded on first use).
  static const EmoticonList& Shared();

  explicit EmoticonList(std::vector<QPixmap> pictures) : pictures_(std::move(pictures)) {}

  int count() const { return static_cast<int>(pictures_.size()); }
  // Picture i; an empty picture when i is out of range.
  const QPixmap& picture(int i) const;
  // Draws picture i with its top-left corner at x, y as an opaque 15 x 15 square.
  // An index out of range draws nothing.
  void Draw(QPainter& painter, int x, int y, int i) const;

 private:
  std::vector<QPixmap> pictures_;
};
