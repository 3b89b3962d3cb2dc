/*
 * Builds the room editor's fixed-geometry form, wires its preset buttons and decides whether the
 * dialog may close with OK. The opening button fills the opening pair with the current local time.
 * Each closing button adds its offset in days to the start from StartDateTime and writes the sum
 * into the closing pair through FillPair; if the opening fields make no date-time, it shows the
 * ConvertError's text instead. AllowClose runs when the dialog is about to close: for OK it checks
 * the fields in form order, shows the first refusal, then asks before a password is kept.
 */
#include "lobby/room_editor.h"

#include <QFont>
#include <QStyle>

#include "platform/qt_text.h"
#include "protocol/codec.h"
#include "ui/design_font.h"

namespace {

QLabel* MakeLabel(QWidget* parent, const char* text, int x, int y) {
  auto* label = new QLabel(QString::fromUtf8(text), parent);
  label->move(x, y);
  label->adjustSize();
  return label;
}

// A flat button that sets a time at once and never takes the focus: clicking it must not
// make a masked field check itself.
QPushButton* MakePresetTimeButton(QWidget* parent, const char* text, int x, int y) {
  auto* b = new QPushButton(QString::fromUtf8(text), parent);
  b->setGeometry(x, y, 81, 22);
  b->setFocusPolicy(Qt::NoFocus);
  b->setAutoDefault(false);
  return b;
}

// Removes leading and trailing characters below 33, as trimming the Big5 bytes would, without
// passing the text through Big5 (a character Big5 lacks stays as typed until it is sent).
void TrimField(QLineEdit* field) {
  const QString text = field->text();
  qsizetype from = 0, to = text.size();
  while (from < to && text.at(from).unicode() < 33) ++from;
  while (to > from && text.at(to - 1).unicode() < 33) --to;
  // setText runs only when trimming removed something, so an untouched field keeps its cursor
  // position and undo history.
  if (from != 0 || to != text.size()) field->setText(text.mid(from, to - from));
}

}  // namespace

RoomEditor::RoomEditor(Services& services, QWidget* parent)
    : SessionWindow(parent), services_(services) {
  setWindowTitle(QStringLiteral("建立新的討論室"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setFixedSize(460, 226);
  setFont(DesignFont());

  Dialogs& dialogs = services_.dialogs;
  nameLabel = MakeLabel(this, "討論室名稱", 46, 11);
  nameInput = new QLineEdit(this);
  nameInput->setGeometry(112, 8, 257, 20);
  opensLabel = MakeLabel(this, "開放日期/時間", 29, 43);
  openDateInput = new MaskEdit(kDateMask, dialogs, this);
  openDateInput->setGeometry(112, 40, 73, 20);
  openTimeInput = new MaskEdit(kTimeMask, dialogs, this);
  openTimeInput->setGeometry(200, 40, 41, 20);
  openNowButton = MakePresetTimeButton(this, "馬上開放", 248, 40);
  opensExample = MakeLabel(this, "如: 2002/07/16  08:00", 112, 64);
  closesLabel = MakeLabel(this, "關閉日期/時間", 29, 92);
  closeDateInput = new MaskEdit(kDateMask, dialogs, this);
  closeDateInput->setGeometry(112, 88, 73, 20);
  closeTimeInput = new MaskEdit(kTimeMask, dialogs, this);
  closeTimeInput->setGeometry(200, 88, 41, 20);
  closeInAnHourButton = MakePresetTimeButton(this, "一小時後關閉", 248, 88);
  closeInTwoHoursButton = MakePresetTimeButton(this, "兩小時後關閉", 344, 88);
  closeInFourHoursButton = MakePresetTimeButton(this, "四小時後關閉", 248, 112);
  closeInADayButton = MakePresetTimeButton(this, "一天後關閉", 344, 112);
  closeInAWeekButton = MakePresetTimeButton(this, "一週後關閉", 248, 136);
  closeInAMonthButton = MakePresetTimeButton(this, "一個月後關閉", 344, 136);
  closesExample = MakeLabel(this, "如: 2002/07/17  22:30", 112, 112);
  passwordLabel = MakeLabel(this, "是否需要密碼", 34, 139);
  passwordInput = new QLineEdit(this);
  passwordInput->setGeometry(112, 136, 81, 20);
  passwordInput->setEchoMode(QLineEdit::Password);
  okButton = new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton),
                             QStringLiteral("確定"), this);
  okButton->setGeometry(112, 184, 75, 25);
  okButton->setDefault(true);
  cancelButton = new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton),
                                 QStringLiteral("取消"), this);
  cancelButton->setGeometry(240, 184, 75, 25);
  // A focused button takes Enter; Enter anywhere else presses "確定".
  cancelButton->setAutoDefault(true);

  // Tab order follows the fields down the form.
  setTabOrder(nameInput, openDateInput);
  setTabOrder(openDateInput, openTimeInput);
  setTabOrder(openTimeInput, closeDateInput);
  setTabOrder(closeDateInput, closeTimeInput);
  setTabOrder(closeTimeInput, passwordInput);
  setTabOrder(passwordInput, okButton);
  setTabOrder(okButton, cancelButton);

  connect(openNowButton, &QPushButton::clicked, this, [this] { OnOpenNowClicked(); });
  // Each closing button is paired with its offset in days, and each lambda copies its own offset:
  // the four-hour button calls CloseAfter(4.0 / 24), about 0.1667 of a day.
  const std::pair<QPushButton*, double> closers[] = {
      {closeInAnHourButton, 1.0 / 24},    {closeInTwoHoursButton, 2.0 / 24},
      {closeInFourHoursButton, 4.0 / 24}, {closeInADayButton, 1.0},
      {closeInAWeekButton, 7.0},          {closeInAMonthButton, 30.0}};
  for (auto [button, days] : closers)
    connect(button, &QPushButton::clicked, this, [this, days = days] { CloseAfter(days); });
  connect(okButton, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

// The fields hold Unicode text and convert to or from Big5 only in these accessors.
std::string RoomEditor::RoomName() const { return ToBig5(nameInput->text()); }
void RoomEditor::SetRoomName(const std::string& big5) { nameInput->setText(FromBig5(big5)); }
std::string RoomEditor::Password() const { return ToBig5(passwordInput->text()); }
void RoomEditor::SetPassword(const std::string& big5) { passwordInput->setText(FromBig5(big5)); }

// The local date-time of the services' clock. The opening button uses it, and so do the closing
// buttons when the opening date is blank.
DateTime RoomEditor::Now() { return LocalDateTime(services_.clock.Now()); }

void RoomEditor::FillPair(MaskEdit* date, MaskEdit* time, DateTime value) {
  date->SetText(DateFieldText(value));
  time->SetText(TimeFieldText(value));
}

void RoomEditor::OnOpenNowClicked() { FillPair(openDateInput, openTimeInput, Now()); }

DateTime RoomEditor::StartDateTime() {
  return StartDateTimeFrom(openDateInput->Text(), openTimeInput->Text(), Now());
}

// Example: with 2002/07/16 and 08:00 in the opening fields, the two-hour button adds 2/24 to that
// start, and the closing fields then read 2002/07/16 and 10:00. A ConvertError raised while
// reading the opening fields is shown in the general error box, and the closing fields are not
// touched.
void RoomEditor::CloseAfter(double days) {
  try {
    FillPair(closeDateInput, closeTimeInput, StartDateTime() + days);
  } catch (const ConvertError& e) {
    services_.dialogs.ShowError(e.what());
  }
}

bool RoomEditor::AllowClose(int result) {
  // Cancel, the window's close button and any other result close without checks.
  if (result != QDialog::Accepted) return true;
  // A field refusing its own text has the word; the click that left it closes nothing.
  for (MaskEdit* f : {openDateInput, openTimeInput, closeDateInput, closeTimeInput})
    if (f->RefusalPending()) return false;
  Dialogs& dialogs = services_.dialogs;
  // The name is trimmed in place before the empty check, so a name of blanks is refused and the
  // trimmed text is what the caller later reads.
  TrimField(nameInput);
  const std::string openDate = openDateInput->Text(), openTime = openTimeInput->Text();
  const std::string closeDate = closeDateInput->Text(), closeTime = closeTimeInput->Text();
  const char* refusal = nullptr;
  // Checks run in form order and only the first failure is shown. The texts are fixed-width, so
  // comparing them as strings orders them by time: close 2002/07/17 22:30 against open 2002/07/16
  // 08:00 compares "2002/07/1722:30" with "2002/07/1608:00", which first differ at the day digit,
  // 7 against 6. Equal times pass, since the test is strictly less.
  if (nameInput->text().isEmpty())
    refusal = "必需輸入討論室名稱!";
  else if (!IsValidDateText(openDate))
    refusal = "開始日期錯誤";
  else if (!IsValidTimeText(openTime))
    refusal = "開始時間錯誤!";
  else if (!IsValidDateText(closeDate))
    refusal = "結束日期錯誤!";
  else if (!IsValidTimeText(closeTime))
    refusal = "結束時間錯誤!";
  else if (closeDate + closeTime < openDate + openTime)
    refusal = "結束時間不可在開始時間之前!";
  // In the current minute the closing text is a prefix of now's, so it counts as past.
  else if (!(closeDate + " " + closeTime > FormatTimestamp(services_.clock.Now())))
    refusal = "結束時間不可為過去時間!";
  if (refusal) {
    dialogs.ShowMessage(refusal);
    return false;
  }
  // The password is trimmed only after every other check has passed, and a non-empty one must be
  // confirmed; declining keeps the dialog open with the trimmed text.
  TrimField(passwordInput);
  if (!passwordInput->text().isEmpty() &&
      !dialogs.Confirm("若您輸入密碼欄位,所有進入此討論室的會員必需有密碼才能進入,確定要有密碼嗎?"))
    return false;
  return true;
}
