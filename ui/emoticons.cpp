/*
 * Loads the emoticon pictures once, from resource paths numbered with two digits, into one shared
 * list. Lookups and drawing ignore indices outside that list.
 */
#include "ui/emoticons.h"

#include <QPainter>

const EmoticonList& EmoticonList::Shared() {
  // The function-local static is built on the first call only, and C++ makes that initialisation
  // thread-safe.
  static const EmoticonList kList = [] {
    std::vector<QPixmap> pictures;
    pictures.reserve(kCount);
    for (int i = 0; i < kCount; ++i)
      pictures.emplace_back(
          QStringLiteral(":/assets/emoticon%1.png").arg(i, 2, 10, QLatin1Char('0')));
    return EmoticonList(std::move(pictures));
  }();
  return kList;
}

const QPixmap& EmoticonList::picture(int i) const {
  static const QPixmap kNone;
  return i >= 0 && i < count() ? pictures_[static_cast<std::size_t>(i)] : kNone;
}

void EmoticonList::Draw(QPainter& painter, int x, int y, int i) const {
  if (i < 0 || i >= count()) return;
  // Opaque: whatever lies under the square (a selected row's blue, the texture) is covered.
  painter.fillRect(x, y, kSize, kSize, Qt::white);
  painter.drawPixmap(x, y, picture(i));
}
