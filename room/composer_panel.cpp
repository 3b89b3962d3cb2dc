/*
 * Builds the composer at fixed positions and turns what the member does into signals. Clicks on
 * the emoticon picture, and Enter and Esc in the input line, are caught by eventFilter. The same
 * filter keeps the input line as wide as its page. The panel keeps the text colour itself. Its
 * colour and save dialogs run modally, and their answers are dropped when the session window ended
 * while they were open.
 */
#include "room/composer_panel.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "room/room_panels.h"
#include "ui/design_font.h"
#include "ui/emoticons.h"
#include "ui/label_button.h"
#include "ui/session_window.h"

ComposerPanel::ComposerPanel(QWidget* parent) : QFrame(parent) {
  MakePanel(*this);
  setFixedHeight(112);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  c_.pages = new QTabWidget(this);
  c_.linePage = new QWidget;
  c_.codePage = new QWidget;
  c_.pages->addTab(c_.linePage, QStringLiteral(" 訊息"));
  c_.pages->addTab(c_.codePage, QStringLiteral("附加程式碼"));
  c_.pages->setCurrentIndex(0);
  c_.emoticonImage = new QLabel(c_.linePage);
  c_.emoticonImage->setGeometry(4, 8, 16, 16);
  c_.emoticonImage->setToolTip(QStringLiteral("按此更換表情圖案!"));
  c_.emoticonImage->setPixmap(EmoticonList::Shared().picture(0));
  c_.emoticonImage->setCursor(Qt::PointingHandCursor);
  // A QLabel has no clicked signal, so its mouse releases are caught by eventFilter instead.
  c_.emoticonImage->installEventFilter(this);
  c_.lineInput = new QLineEdit(c_.linePage);
  c_.lineInput->setGeometry(24, 8, 497, 20);
  // The filter takes Enter and Esc before the line edit can act on them.
  c_.lineInput->installEventFilter(this);
  c_.alertBox = new QCheckBox(QStringLiteral("音樂通知來訊"), c_.linePage);
  c_.alertBox->move(200, 32);
  c_.alertBox->setChecked(true);
  c_.listFontButton = NewSpeedButton(c_.linePage, "訊息字體大小", 16, 56, 81, 22);
  c_.clearLinesButton = NewSpeedButton(c_.linePage, "清除所有訊息", 104, 56, 81, 22);
  c_.saveLinesButton = NewSpeedButton(c_.linePage, "儲存所有訊息", 192, 56, 81, 22);
  // The page's resizes reach eventFilter, which stretches the input line to the page's width.
  c_.linePage->installEventFilter(this);
  auto* codeColumn = new QVBoxLayout(c_.codePage);
  codeColumn->setContentsMargins(0, 0, 0, 0);
  c_.codeInput = new QPlainTextEdit(c_.codePage);
  c_.codeInput->setLineWrapMode(QPlainTextEdit::NoWrap);
  c_.codeInput->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  codeColumn->addWidget(c_.codeInput);
  row->addWidget(c_.pages, 1);
  auto* buttons = new QFrame(this);
  buttons->setFixedWidth(88);
  c_.sendButton = NewSpeedButton(buttons, "送出", 8, 32, 73, 22);
  c_.leaveButton = new QPushButton(QStringLiteral("離開"), buttons);
  c_.leaveButton->setGeometry(8, 59, 73, 22);
  // Enter belongs to the input line, never to a dialog button; Esc is the cancel key.
  c_.leaveButton->setAutoDefault(false);
  row->addWidget(buttons);

  c_.textColorButton = new LabelButton(c_.linePage);
  c_.textColorButton->SetCaption(QStringLiteral("訊息顏色"));
  c_.textColorButton->setFont(DesignFont());
  c_.textColorButton->move(21, 34);
  c_.textColorButton->setEnabled(true);
  c_.textColorButton->setVisible(true);

  // The dialog is made once and reused, so each opening starts from the panel's current colour.
  colorDialog_ = new QColorDialog(this);
  colorDialog_->setOption(QColorDialog::DontUseNativeDialog);
  connect(c_.textColorButton, &LabelButton::clicked, this, &ComposerPanel::ChooseTextColor);
  connect(c_.sendButton, &QToolButton::clicked, this, &ComposerPanel::sendClicked);
  connect(c_.leaveButton, &QPushButton::clicked, this, &ComposerPanel::leaveClicked);
  connect(c_.listFontButton, &QToolButton::clicked, this, &ComposerPanel::listFontClicked);
  connect(c_.clearLinesButton, &QToolButton::clicked, this, &ComposerPanel::clearLinesClicked);
  saveDialog_ = new QFileDialog(this);
  saveDialog_->setAcceptMode(QFileDialog::AcceptSave);
  saveDialog_->setOption(QFileDialog::DontConfirmOverwrite);
  connect(c_.saveLinesButton, &QToolButton::clicked, this, &ComposerPanel::ChooseTranscriptPath);
}

QString ComposerPanel::text() const { return c_.lineInput->text(); }
QString ComposerPanel::code() const { return c_.codeInput->toPlainText(); }

void ComposerPanel::Clear() {
  c_.lineInput->clear();
  c_.codeInput->clear();
  c_.pages->setCurrentWidget(c_.linePage);
}

void ComposerPanel::AddressTo(const QString& memberCode) {
  // The text is replaced, not added to. end(false) leaves the cursor after the colon with nothing
  // selected, so typing follows the address.
  c_.lineInput->setText(memberCode + QLatin1Char(':'));
  c_.lineInput->setFocus();
  c_.lineInput->deselect();
  c_.lineInput->end(false);
}

void ComposerPanel::Quote(const QString& speaker, const QString& text) {
  c_.lineInput->setText(speaker + QLatin1Char(':') + text);
  c_.lineInput->setFocus();
  // The selection starts just past "speaker:" and spans the text. With speaker "ab" and text "hi"
  // the input holds "ab:hi" and positions 3 to 5 are selected, so typing replaces the quoted
  // words. Both sizes count UTF-16 units, as QLineEdit positions do.
  c_.lineInput->setSelection(static_cast<int>(speaker.size()) + 1, static_cast<int>(text.size()));
}

void ComposerPanel::FocusInput() {
  // A hidden input would leave the choice to Qt, which passes the focus on along the tab
  // order to whatever comes next.
  if (c_.pages->currentWidget() == c_.codePage)
    c_.codeInput->setFocus();
  else
    c_.lineInput->setFocus();
}

void ComposerPanel::ShowEmoticon(int index) {
  c_.emoticonImage->clear();
  c_.emoticonImage->setPixmap(EmoticonList::Shared().picture(index));
  // repaint() paints the new picture at once instead of waiting for the next paint event.
  c_.emoticonImage->repaint();
}

void ComposerPanel::SetTextColor(ColorRef color) {
  // Kept as given: a stored value outside 24 bits (TEXTCOLOR=-1) goes back as it came.
  textColor_ = color;
  c_.textColorButton->SetFontColor(color);
}

void ComposerPanel::ChooseTextColor() {
  colorDialog_->setCurrentColor(ToQColor(textColor_));
  // exec() runs its own event loop, so the session can end before it returns. A rejected dialog or
  // an ended window keeps the colour it had.
  if (colorDialog_->exec() != QDialog::Accepted || WindowEnded()) return;
  SetTextColor(FromQColor(colorDialog_->selectedColor()));
}

void ComposerPanel::ChooseTranscriptPath() {
  // The emptiness test keeps first() from being called on an empty list.
  if (saveDialog_->exec() != QDialog::Accepted || WindowEnded() ||
      saveDialog_->selectedFiles().isEmpty())
    return;
  emit transcriptPathChosen(saveDialog_->selectedFiles().first());
}

bool ComposerPanel::WindowEnded() const {
  // When the top-level window is not a SessionWindow, qobject_cast yields null and the window
  // counts as not ended.
  const auto* session = qobject_cast<const SessionWindow*>(window());
  return session && session->ended();
}

bool ComposerPanel::alertChecked() const { return c_.alertBox->isChecked(); }
void ComposerPanel::SetAlertChecked(bool checked) { c_.alertBox->setChecked(checked); }

bool ComposerPanel::eventFilter(QObject* watched, QEvent* event) {
  // Returning true keeps the key from the line edit, so Enter sends only through sendClicked and
  // never through a default button.
  if (watched == c_.lineInput && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      emit sendClicked();
      return true;
    }
    if (key == Qt::Key_Escape) {
      // click() emits the button's clicked signal, which the constructor connects to leaveClicked.
      c_.leaveButton->click();  // the window's cancel key, not a key of the input line
      return true;
    }
  }
  // Only a release of the left button counts, so a right click on the picture does nothing.
  if (watched == c_.emoticonImage && event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    emit emoticonClicked();
    return true;
  }
  if (watched == c_.linePage && event->type() == QEvent::Resize)
    c_.lineInput->resize(c_.linePage->width() - c_.lineInput->x() - 8, c_.lineInput->height());
  return QFrame::eventFilter(watched, event);
}
