#include "ui/scrolling_list_view.h"

#include <QEvent>
#include <QScrollBar>

ScrollingListView::ScrollingListView(QWidget* parent) : ReportView(parent) {
  verticalScrollBar()->installEventFilter(this);
  horizontalScrollBar()->installEventFilter(this);
}

bool ScrollingListView::eventFilter(QObject* watched, QEvent* event) {
  // A scroll-bar interaction (arrow, page or thumb drag) ends when its mouse button is
  // released. The repaint is queued, so it follows the bar's own handling of the release.
  if ((watched == verticalScrollBar() || watched == horizontalScrollBar()) &&
      event->type() == QEvent::MouseButtonRelease)
    ScrollEnded();
  return ReportView::eventFilter(watched, event);
}

void ScrollingListView::ScrollEnded() {
  ++scrollEndRepaints_;
  viewport()->update();
}
