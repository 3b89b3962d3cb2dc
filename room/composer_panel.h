#pragma once
// The bottom of the room window's message side: the page " 訊息" with the input line, the
// emoticon sent with each line, the text colour, the alert choice and the message list's
// buttons; the page "附加程式碼" with the code sent with the next line; and "送出" and
// "離開" beside them. The panel keeps the text colour and asks where to save the lines;
// what the other buttons do is the window's: the panel only says what was asked for.

#include <QFrame>
#include <QString>

#include "ui/qt_colors.h"

class LabelButton;
class QCheckBox;
class QColorDialog;
class QFileDialog;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QToolButton;

class ComposerPanel : public QFrame {
  Q_OBJECT

 public:
  struct Controls {
    QTabWidget* pages = nullptr;
    QWidget* linePage = nullptr;
    QWidget* codePage = nullptr;
    QLabel* emoticonImage = nullptr;
    QLineEdit* lineInput = nullptr;
    LabelButton* textColorButton = nullptr;
    QCheckBox* alertBox = nullptr;
    QToolButton* listFontButton = nullptr;
    QToolButton* clearLinesButton = nullptr;
    QToolButton* saveLinesButton = nullptr;
    QPlainTextEdit* codeInput = nullptr;
    QToolButton* sendButton = nullptr;
    QPushButton* leaveButton = nullptr;
  };

  explicit ComposerPanel(QWidget* parent);

  QString text() const;
  QString code() const;
  // After a line went out: both inputs empty, the line page in front.
  void Clear();
  // A line addressed to the member with this code, the cursor after the colon.
  void AddressTo(const QString& memberCode);
  // "speaker:text" in the input line, the text selected, to answer a line.
  void Quote(const QString& speaker, const QString& text);
  // The input of the page that shows takes the focus.
  void FocusInput();
  // Beyond the list of emoticons: an empty picture.
  void ShowEmoticon(int index);
  // The colour of outgoing lines, shown as the colour button's font colour.
  ColorRef textColor() const { return textColor_; }
  void SetTextColor(ColorRef color);
  // The colour dialog, which the text colour button opens; its answer counts only while the
  // window has not ended meanwhile.
  void ChooseTextColor();
  // The save dialog, which "儲存所有訊息" opens; it never asks before replacing a file.
  void ChooseTranscriptPath();
  bool alertChecked() const;
  void SetAlertChecked(bool checked);
  // For tests: the controls, to drive them as the member does.
  const Controls& controls() const { return c_; }

 signals:
  void sendClicked();   // also Enter in the input line
  void leaveClicked();  // also Esc in the input line
  void emoticonClicked();
  void listFontClicked();
  void clearLinesClicked();
  void transcriptPathChosen(const QString& path);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  Controls c_;
  // The window ended while a dialog was open: its answer no longer counts.
  bool WindowEnded() const;

  QColorDialog* colorDialog_;
  QFileDialog* saveDialog_;
  ColorRef textColor_ = 0;
};
