#pragma once
// The room editor: a topic room's name, opening and closing date and time and an optional
// password. It refuses to close with OK until every field passes its check, so the caller
// can cut the stamps out of the fields by position.

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <string>

#include "ui/session_window.h"
#include "lobby/room_checks.h"
#include "platform/services.h"
#include "ui/mask_edit.h"

class RoomEditor : public SessionWindow {
  Q_OBJECT

 public:
  explicit RoomEditor(Services& services, QWidget* parent = nullptr);

  QLabel* Label1;
  QLineEdit* Edit1;  // room name
  QLabel* Label2;
  MaskEdit* MaskEdit1;  // opening date
  MaskEdit* MaskEdit2;  // opening time
  QPushButton* SpeedButton1;
  QLabel* Label3;
  QLabel* Label5;
  MaskEdit* MaskEdit3;  // closing date
  MaskEdit* MaskEdit4;  // closing time
  QPushButton* SpeedButton2;
  QPushButton* SpeedButton3;
  QPushButton* SpeedButton4;
  QPushButton* SpeedButton5;
  QPushButton* SpeedButton6;
  QPushButton* SpeedButton7;
  QLabel* Label4;
  QLabel* Label6;
  QLineEdit* Edit2;  // password
  QPushButton* BitBtn1;
  QPushButton* BitBtn2;

  // The name and password as Big5 bytes, the way they go on the wire.
  std::string RoomName() const;
  void SetRoomName(const std::string& big5);
  std::string Password() const;
  void SetPassword(const std::string& big5);

  void SpeedButton1Click();
  // The closing buttons: the start plus an offset in days.
  void CloseAfter(double days);
  // Where the closing buttons count from; throws ConvertError.
  DateTime StartDateTime();

 protected:
  bool FormCloseQuery(int result) override;

 private:
  void FillPair(MaskEdit* date, MaskEdit* time, DateTime value);
  DateTime Now();

  Services& services_;
};
