#include "ui/list_draw.h"

#include <QEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <algorithm>

#include "platform/qt_text.h"
#include "ui/emoticons.h"
#include "ui/report_view.h"

namespace {
// The picture and the time share column 0 of a message row: the time starts this far in.
constexpr int kTimeIndent = 16;

// Rows are as high as a line of the list's font (and, in the message list, an emoticon).
class RowHeightDelegate final : public QStyledItemDelegate {
 public:
  RowHeightDelegate(ListKind kind, QObject* parent) : QStyledItemDelegate(parent), kind_(kind) {}

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const QFontMetrics& fm = option.fontMetrics;
    int height = fm.height() + 2;
    if (kind_ == ListKind::MessageList) height = std::max(height, EmoticonList::kSize + 1);
    return {fm.horizontalAdvance(index.data().toString()), height};
  }

 private:
  ListKind kind_;
};
}  // namespace

QPixmap ListBackground(ListKind kind) {
  return QPixmap(kind == ListKind::MessageList ? QStringLiteral(":/assets/texture_grey.png")
                                               : QStringLiteral(":/assets/texture_green.png"));
}

QColor ColorOf(ColorRef value) {
  return QColor(static_cast<int>(value & 0xFF), static_cast<int>((value >> 8) & 0xFF),
                static_cast<int>((value >> 16) & 0xFF));
}

ListPainter::ListPainter(ReportView& view, ListKind kind, QPixmap background,
                         ImageIndexOf imageIndex, const EmoticonList& emoticons, IsMarked marked)
    : QObject(&view),
      view_(view),
      viewport_(view.viewport()),
      kind_(kind),
      background_(std::move(background)),
      imageIndex_(std::move(imageIndex)),
      emoticons_(emoticons),
      marked_(std::move(marked)) {}

QColor MarkedRowColor() { return QColor(255, 240, 170); }

void ListPainter::DrawBackground(QPainter& painter, const QRect& area) const {
  if (background_.isNull()) return;
  const int w = background_.width();
  const int h = background_.height();
  // Whole tiles from the top-left corner; the painter's clip trims them to what is painted.
  auto gridStart = [](int from, int step) { return from >= 0 ? from - from % step : 0; };
  for (int y = gridStart(area.top(), h); y <= area.bottom(); y += h)
    for (int x = gridStart(area.left(), w); x <= area.right(); x += w)
      painter.drawPixmap(x, y, background_);
}

void ListPainter::DrawRow(QPainter& painter, std::size_t row, const QRect& rowRect) const {
  const RowList* rows = view_.rows();
  if (!rows || row >= rows->size()) return;
  const bool selected = view_.selectionModel() &&
                        view_.selectionModel()->isRowSelected(static_cast<int>(row), QModelIndex());
  const RowLook look =
      kind_ == ListKind::MessageList
          ? LookOfRow(kind_, selected, view_.hasFocus(), rows->cell(row, kMessageFcCell),
                      rows->cell(row, kMessageBcCell))
          : LookOfRow(kind_, selected, view_.hasFocus());

  // A marked row stands out unless the selection's own colours are drawn over it.
  const bool marked = marked_ && !selected && marked_(row);
  QFont font = view_.font();
  if (marked) {
    font.setBold(true);
    painter.fillRect(rowRect, MarkedRowColor());
  }
  painter.setFont(font);
  const QFontMetrics fm(font);
  painter.setPen(ColorOf(look.text));
  painter.setBackgroundMode(Qt::TransparentMode);

  auto write = [&](int x, int y, const QString& text) {
    if (look.solidBehindText && !text.isEmpty())
      painter.fillRect(QRect(x, y, fm.horizontalAdvance(text), fm.height()), ColorOf(color::kBlue));
    painter.drawText(QPoint(x, y + fm.ascent()), text);
  };

  int x = rowRect.left();
  const int y = rowRect.top();
  const int columns = view_.header()->count();
  for (int i = 0; i < columns; ++i) {
    const int width = view_.columnWidthAt(i);
    if (i == 0 || width > 1) {
      const QString text = FromBig5(rows->cell(row, static_cast<std::size_t>(i)));
      if (i == 0 && kind_ == ListKind::MessageList) {
        const int image = imageIndex_ ? imageIndex_(row) : -1;
        if (image >= 1) emoticons_.Draw(painter, x, y, image);
        write(x + kTimeIndent, y, text);
      } else {
        write(x, y, text);
      }
    }
    x += width;
  }
}

void ListPainter::Paint(QPainter& painter, const QRect& area) const {
  DrawBackground(painter, area);
  if (!view_.rows() || !view_.model()) return;
  // Only the rows that meet the area are drawn, found by arithmetic on the uniform height.
  const auto [from, to] = view_.rowsMeeting(area.top(), area.bottom());
  const int height = view_.uniformRowHeight();
  // x starts at the row's own left edge, so scrolling sideways shifts every column alike.
  const int left = view_.header()->sectionViewportPosition(0);
  const int width = std::max(view_.header()->length(), view_.viewport()->width());
  for (int r = from; r <= to; ++r)
    DrawRow(painter, static_cast<std::size_t>(r),
            QRect(left, view_.rowTop(r), width - left, height));
}

void ListPainter::FollowModel() {
  // Texts run past their cells, so a change to one cell or one row repaints the whole area.
  auto repaint = [this] { view_.viewport()->update(); };
  if (view_.selectionModel() != followedSelection_) {
    followedSelection_ = view_.selectionModel();
    if (followedSelection_)
      connect(followedSelection_, &QItemSelectionModel::selectionChanged, this, repaint);
  }
  if (view_.model() != followedModel_) {
    followedModel_ = view_.model();
    if (followedModel_) connect(followedModel_, &QAbstractItemModel::dataChanged, this, repaint);
  }
}

bool ListPainter::eventFilter(QObject* watched, QEvent* event) {
  if (watched == viewport_ && event->type() == QEvent::Paint) {
    FollowModel();
    QPainter painter(viewport_);
    Paint(painter, static_cast<QPaintEvent*>(event)->rect());
    return true;
  }
  if (watched == &view_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
    viewport_->update();  // room lists look selected only while focused
  return QObject::eventFilter(watched, event);
}

ListPainter* ApplyListLook(ReportView& view, ListKind kind, const QPixmap& background,
                           ListPainter::ImageIndexOf imageIndex, const EmoticonList* emoticons,
                           ListPainter::IsMarked marked) {
  auto* painter =
      new ListPainter(view, kind, background, std::move(imageIndex),
                      emoticons ? *emoticons : EmoticonList::Shared(), std::move(marked));
  view.setItemDelegate(new RowHeightDelegate(kind, &view));
  view.UpdateRowHeight();
  view.viewport()->installEventFilter(painter);
  view.installEventFilter(painter);
  // Scrolling moves the rows, not the background: the shifted pixels are painted anew.
  auto repaint = [&view] { view.viewport()->update(); };
  QObject::connect(view.verticalScrollBar(), &QScrollBar::valueChanged, painter, repaint);
  QObject::connect(view.horizontalScrollBar(), &QScrollBar::valueChanged, painter, repaint);
  QObject::connect(view.header(), &QHeaderView::sectionResized, painter, repaint);
  view.viewport()->update();
  return painter;
}
