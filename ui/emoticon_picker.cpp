/*
 * Paints every emoticon side by side into one image and shows it in a fixed-size dialog through a
 * small child widget. The picker also draws a blue frame into that image around the cell under the
 * mouse. The child widget only forwards pointer x positions and left clicks to the picker through
 * callbacks. The picker keeps the framed cell and hands it to onChosen on a click.
 * ShowEmoticonPicker and DestroyEmoticonPicker keep a caller-owned pointer in step with the
 * picker's lifetime.
 */
#include "ui/emoticon_picker.h"

#include <QMouseEvent>
#include <QPainter>

#include "ui/emoticons.h"

namespace {
// Each cell is one emoticon wide and high, so cell i spans x = 15*i to 15*i + 14.
constexpr int kCell = EmoticonList::kSize;
constexpr int kImageLeft = 8;

// The picker's one image: shows the strip and reports the mouse over it.
class StripImage final : public QWidget {
 public:
  StripImage(const QImage& strip, QWidget* parent) : QWidget(parent), strip_(strip) {
    setMouseTracking(true);  // moves without a button pressed frame the cells
  }

  std::function<void(int)> moved;
  std::function<void()> clicked;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.drawImage(0, 0, strip_);
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    if (moved) moved(static_cast<int>(event->position().x()));
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    // A click is a left press and release over the image.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
        clicked)
      clicked();
  }

 private:
  // Refers to the picker's own strip_, so frames drawn into it appear on the next paint.
  const QImage& strip_;
};
}  // namespace

EmoticonPicker::EmoticonPicker(const EmoticonList& pictures, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      pictures_(pictures) {
  setWindowTitle(QStringLiteral("表情圖案選單"));
  BuildStrip();
}

EmoticonPicker::~EmoticonPicker() = default;

void EmoticonPicker::BuildStrip() {
  const int n = pictures_.count();
  // n pictures give a 15n x 15 image, for example 510 x 15 for 34.
  strip_ = QImage(kCell * n, kCell, QImage::Format_RGB32);
  strip_.fill(Qt::white);
  for (int i = 0; i < n; ++i) DrawCell(i);
  auto* image = new StripImage(strip_, this);
  image->setGeometry(kImageLeft, kImageLeft, strip_.width(), strip_.height());
  image->moved = [this](int x) { OnPointerMoved(x); };
  image->clicked = [this] { OnStripClicked(); };
  stripView = image;
  // The dialog is the image plus an 8-pixel margin on every side: 526 x 31 for a 510 x 15 strip.
  setFixedSize(strip_.width() + 2 * kImageLeft, strip_.height() + 2 * kImageLeft);
  highlightedCell = -1;
}

void EmoticonPicker::DrawCell(int cell) {
  QPainter painter(&strip_);
  pictures_.Draw(painter, kCell * cell, 0, cell);
}

void EmoticonPicker::OnPointerMoved(int x) {
  // x = 47 gives cell 3, whose frame covers x 45 to 59.
  const int cell = x / kCell;
  // Nothing is framed for a strip of one cell or less, or for an x outside the cells.
  if (strip_.width() <= kCell || cell < 0 || cell >= pictures_.count()) return;
  if (highlightedCell >= 0) DrawCell(highlightedCell);  // wipes the old frame
  {
    QPainter painter(&strip_);
    painter.setPen(QPen(QColor(0, 0, 255), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(kCell * cell, 0, kCell - 1, kCell - 1);
  }
  highlightedCell = cell;
  // The frame lives in the strip image itself, so the view only needs repainting.
  stripView->update();
}

void EmoticonPicker::OnStripClicked() {
  // Without a framed cell a click does nothing and the dialog stays open.
  if (highlightedCell < 0 || highlightedCell >= pictures_.count()) return;
  if (onChosen) onChosen(highlightedCell);
  // Closing only hides the dialog, so the same picker serves the next ShowEmoticonPicker.
  close();
}

void ShowEmoticonPicker(EmoticonPicker*& picker, int x, int y, QWidget* owner,
                        std::function<void(int)> chosen) {
  if (!picker) {
    auto* made = new EmoticonPicker(EmoticonList::Shared(), owner);
    picker = made;
    // Its owner may take it along: the name goes with it.
    QObject::connect(made, &QObject::destroyed, [&picker, made] {
      // The check leaves the pointer alone if it already names another picker.
      if (picker == made) picker = nullptr;
    });
  }
  EmoticonPicker* currentEmoticonPicker = picker;
  // Each opening replaces the callback, so only the latest caller receives the choice.
  currentEmoticonPicker->onChosen = std::move(chosen);
  // The frame's height may be known only once the window is shown.
  auto place = [currentEmoticonPicker, x, y] {
    currentEmoticonPicker->move(x + 15, y - currentEmoticonPicker->frameGeometry().height());
  };
  place();
  currentEmoticonPicker->show();
  currentEmoticonPicker->raise();
  place();
}

void DestroyEmoticonPicker(EmoticonPicker*& picker) {
  if (!picker) return;
  EmoticonPicker* going = picker;
  going->close();
  delete going;  // clears `picker`
}
