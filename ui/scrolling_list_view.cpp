#include "ui/scrolling_list_view.h"

#include <QEvent>
#include <QScrollBar>

TListView::TListView(QWidget* parent) : ReportView(parent) {
  verticalScrollBar()->installEventFilter(this);
  horizontalScrollBar()->installEventFilter(this);
}

bool TListView::eventFilter(QObject* watched, QEvent* event) {
  // A scroll-bar interaction (arrow, page or thumb drag) ends when its mouse button is
  // released. The repaint is queued, so it follows the bar's own handling of the release.
  if ((watched == verticalScrollBar() || watched == horizontalScrollBar()) &&
      event->type() == QEvent::MouseButtonRelease)
    ScrollEnded();
  return ReportView::eventFilter(watched, event);
}

void TListView::ScrollEnded() {
  ++scrollEndRepaints_;
  viewport()->update();
}
