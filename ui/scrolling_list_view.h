#pragma once
// The room's list view: repaints the whole list when a scroll made with a scroll bar ends,
// so the background tile, fixed to the list's corner, lines up with the rows again.

#include "ui/report_view.h"

class ScrollingListView : public ReportView {
  Q_OBJECT

 public:
  explicit ScrollingListView(QWidget* parent = nullptr);

  // How many full repaints scroll ends have asked for.
  int scrollEndRepaints() const { return scrollEndRepaints_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ScrollEnded();
  int scrollEndRepaints_ = 0;
};
