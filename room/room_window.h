#pragma once
// RoomWindow, the room window: the members present on the left, the chat lines on the right
// with a viewer for one line below them, and the composer at the bottom. Restores the
// room preferences when created and saves them when the member confirms leaving.

#include <QCheckBox>
#include <QColorDialog>
#include <QFileDialog>
#include <QFontDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QUdpSocket>
#include <memory>
#include <vector>

#include "ui/session_window.h"
#include "ui/tray_icon.h"
#include "net/dispatcher.h"
#include "room/message_list.h"
#include "room/peer_endpoint.h"
#include "room/room_prefs.h"
#include "ui/scrolling_list_view.h"
#include "ui/emoticons.h"
#include "ui/label_button.h"

class RoomWindow : public SessionWindow {
  Q_OBJECT

 public:
  explicit RoomWindow(QWidget* parent = nullptr);
  ~RoomWindow() override;

  // Member side.
  QFrame* Panel8;
  ScrollingListView* ListView1;  // members in the room, sorted by member code
  QFrame* Panel9;
  QLabel* Label4;
  QToolButton* SpeedButton2;
  QToolButton* SpeedButton6;
  QLabel* Image1;  // the member list's background tile (hidden)
  // Message side.
  QFrame* Panel1;
  ScrollingListView* ListView2;  // chat lines, newest on top
  QFrame* Panel4;        // the viewer of one line
  QFrame* Panel5;
  QLabel* Label1;
  QLineEdit* Edit2;
  QPlainTextEdit* Memo2;
  // Composer.
  QFrame* Panel2;
  QFrame* Panel3;
  QToolButton* SpeedButton1;
  QPushButton* BitBtn2;
  QTabWidget* PageControl1;
  QWidget* TabSheet1;
  QLabel* Image3;
  QLineEdit* Edit1;
  LabelButton* TextColorButton = nullptr;
  QCheckBox* CheckBox1;
  QToolButton* SpeedButton3;
  QToolButton* SpeedButton4;
  QToolButton* SpeedButton5;
  QLabel* Image2;  // the message list's background tile (hidden)
  QWidget* TabSheet2;
  QPlainTextEdit* Memo1;
  QFrame* Panel6;  // hidden; its colour is the text colour of outgoing lines
  QColorDialog* ColorDialog1;
  QFontDialog* FontDialog1;
  QFileDialog* SaveDialog1;
  QFileDialog* OpenDialog1;
  const EmoticonList& ImageList1;  // emoticons of 15 × 15; index 0 is none
  QUdpSocket* NMUDP1;              // the peer endpoint's socket, bound for our lifetime
  QTimer* Timer1;                  // icon swap while lines wait unseen

  MessageList& messages() { return messages_; }
  RowList& members() { return memberRows_; }
  TrayIcon* tray() const { return tray_; }
  PeerEndpoint& peer() { return *peer_; }

  // The colour of outgoing lines; Panel6 and TextColorButton show it.
  TColor TextColor() const { return textColor_; }
  void SetTextColor(TColor color);
  // The list's check-box setting; the owner drawing never shows the boxes.
  bool listView2Checkboxes() const { return listView2Checkboxes_; }

  // A received line goes on top and the list repaints.
  void InsertChatLine(const ChatFields& fields);
  // A line arrived while the window was hidden or inactive: blink the tray icon.
  void NoteUnseenLine();
  void Timer1Timer();

  // Composer.
  void SpeedButton1Click();
  void Panel6Click();
  void Image3Click();
  // Member panel.
  void SpeedButton2Click();
  void ListView1Click();
  void ListView1DblClick();
  void ListView1Changing();
  void SpeedButton6Click();

  void ClearListView2();
  void ListView2Click();
  void ListView2DblClick();
  void SpeedButton3Click();
  void SpeedButton4Click();
  void SpeedButton5Click();
  // Saving and the font choice once their dialogs have answered.
  void SaveTranscript(const std::string& path);
  void ApplyListFont(const QFont& font);

 protected:
  bool FormCloseQuery(int result) override;
  void FormClose() override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildLayout();
  void FormCreate();
  void FormShow();
  void FormActivate();
  void StopBlink();
  void ShowEmoticon(int index);
  // Enter sends, Esc presses "離開"; true when the key was taken.
  bool Edit1KeyPress(int key);
  RoomPrefValues CurrentPrefs() const;

  MessageList messages_;
  RowList memberRows_{true};
  TColor textColor_ = clBlack;
  TrayIcon* tray_ = nullptr;
  bool listView2Checkboxes_ = true;
  // The hooks outlive the endpoint that calls them.
  std::unique_ptr<WidgetPeerHooks> peerHooks_;
  std::unique_ptr<PeerEndpoint> peer_;
};
