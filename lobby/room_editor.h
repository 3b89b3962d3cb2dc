#pragma once
// The room editor: a topic room's name, opening and closing date and time and an optional
// password. It refuses to close with OK until every field passes its check, so the caller
// can cut the stamps out of the fields by position.

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <string>

#include "lobby/room_checks.h"
#include "platform/services.h"
#include "ui/mask_edit.h"
#include "ui/session_window.h"

class RoomEditor : public SessionWindow {
  Q_OBJECT

 public:
  explicit RoomEditor(Services& services, QWidget* parent = nullptr);

  QLabel* nameLabel;
  QLineEdit* nameInput;  // room name
  QLabel* opensLabel;
  MaskEdit* openDateInput;  // opening date
  MaskEdit* openTimeInput;  // opening time
  QPushButton* openNowButton;
  QLabel* opensExample;
  QLabel* closesLabel;
  MaskEdit* closeDateInput;  // closing date
  MaskEdit* closeTimeInput;  // closing time
  QPushButton* closeInAnHourButton;
  QPushButton* closeInTwoHoursButton;
  QPushButton* closeInFourHoursButton;
  QPushButton* closeInADayButton;
  QPushButton* closeInAWeekButton;
  QPushButton* closeInAMonthButton;
  QLabel* closesExample;
  QLabel* passwordLabel;
  QLineEdit* passwordInput;  // password
  QPushButton* okButton;
  QPushButton* cancelButton;

  // The name and password as Big5 bytes, the way they go on the wire.
  std::string RoomName() const;
  void SetRoomName(const std::string& big5);
  std::string Password() const;
  void SetPassword(const std::string& big5);

  void OnOpenNowClicked();
  // The closing buttons: the start plus an offset in days.
  void CloseAfter(double days);
  // Where the closing buttons count from; throws ConvertError.
  DateTime StartDateTime();

 protected:
  bool AllowClose(int result) override;

 private:
  void FillPair(MaskEdit* date, MaskEdit* time, DateTime value);
  DateTime Now();

  Services& services_;
};
