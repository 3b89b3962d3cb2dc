#pragma once
// Text cursors stop blinking a while after the member last typed or clicked, as desktop
// toolkits do: a blinking cursor repaints twice a second and keeps an idle client awake.
// The next key or click starts the blinking again.

#include <QObject>
#include <QTimer>

class CursorBlinkLimit : public QObject {
  Q_OBJECT

 public:
  static constexpr int kDefaultQuietMs = 10'000;

  // Watches the whole application.
  explicit CursorBlinkLimit(int quietMs = kDefaultQuietMs, QObject* parent = nullptr);
  ~CursorBlinkLimit() override;

  bool blinking() const { return !stopped_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Stop();
  void Resume();

  QTimer quiet_;
  int flashTime_;  // the platform's, given back on resuming
  bool stopped_ = false;
};
