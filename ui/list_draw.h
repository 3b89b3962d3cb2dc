#pragma once
// Owner drawing of the report lists: a picture tiled over the list area as its background,
// anchored at the area's top-left so it stays put while the rows scroll, and every row
// written as plain text over it in the colours of its look (ui/row_looks.h).
//
// Texts are written at their column's left edge and never clipped, so a long text runs on
// into the next column; columns of width 0 or 1 hold data and are not written, but their
// width still moves the next column. The message list also shows each row's emoticon.

#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QRect>
#include <cstddef>
#include <functional>

#include "ui/row_looks.h"

class QItemSelectionModel;
class QPainter;
class ReportView;
class EmoticonList;
class QAbstractItemModel;

// The cells of a message row that decide its colour.
inline constexpr std::size_t kMessageFcCell = 5;
inline constexpr std::size_t kMessageBcCell = 6;

class ListPainter : public QObject {
 public:
  // Gives a message row's image index (0 or below: no picture).
  using ImageIndexOf = std::function<int(std::size_t row)>;
  // Whether a row must stand out (a line that addresses the member): bold, on a pale mark.
  using IsMarked = std::function<bool(std::size_t row)>;

  ListPainter(ReportView& view, ListKind kind, QPixmap background, ImageIndexOf imageIndex,
              const EmoticonList& emoticons, IsMarked marked = {});

  // Tiles the background over `area` of the viewport, tiles anchored at its top-left.
  void DrawBackground(QPainter& painter, const QRect& area) const;
  // Writes one row whose rectangle (in viewport coordinates) is rowRect.
  void DrawRow(QPainter& painter, std::size_t row, const QRect& rowRect) const;
  // Background, then every row that meets `area`.
  void Paint(QPainter& painter, const QRect& area) const;

  ListKind kind() const { return kind_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FollowModel();

  ReportView& view_;
  // Kept from the start: events still come while the view is being destroyed, when none of
  // its own functions may be called any more.
  QWidget* viewport_;
  ListKind kind_;
  QPixmap background_;
  ImageIndexOf imageIndex_;
  const EmoticonList& emoticons_;
  IsMarked marked_;
  QPointer<QItemSelectionModel> followedSelection_;
  QPointer<QAbstractItemModel> followedModel_;
};

// Makes `view` draw its rows and background as a list of `kind`. The message list passes
// imageIndex; the emoticons default to the pictures compiled into the program. The painter
// belongs to the view.
ListPainter* ApplyListLook(ReportView& view, ListKind kind, const QPixmap& background,
                           ListPainter::ImageIndexOf imageIndex = {},
                           const EmoticonList* emoticons = nullptr,
                           ListPainter::IsMarked marked = {});

// The pale mark behind a row that stands out.
QColor MarkedRowColor();

// The background picture of a list of this kind: the pale green texture of the lobby's
// lists and the room's member list, the pale grey one of the message list.
QPixmap ListBackground(ListKind kind);

// The colour of a 0x00BBGGRR value.
QColor ColorOf(ColorRef value);
