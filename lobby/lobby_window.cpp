#include "lobby/lobby_window.h"

#include <QFont>
#include <QHBoxLayout>
#include <QStyle>
#include <QVBoxLayout>
#include <memory>

#include "session/session_values.h"
#include "ui/tray_icon.h"
#include "net/server_link.h"
#include "app/window_registry.h"
#include "lobby/room_editor.h"
#include "lists/list_decoders.h"
#include "lobby/topic_rooms.h"
#include "net/codec.h"
#include "net/enter_room.h"
#include "platform/big5.h"
#include "platform/collation.h"
#include "platform/qt_text.h"
#include "ui/list_draw.h"

namespace {

const std::string kRoomNotOpen = "這個討論室開放時間還未到(或請按更新鈕)!";
const std::string kPasswordTitle = "進入此討論室需要密碼!";
const std::string kPasswordPrompt = "Input Password";
const std::string kWrongPassword = "密碼錯誤!";
const std::string kShortRoomRow = "這個討論室的資料不完整,無法進入!";

std::vector<ReportColumn> GeneralRoomColumns() {
  return {{QStringLiteral("討論室名稱"), 240},   {QStringLiteral("ID"), 0, true},
          {QStringLiteral("Type"), 0, true},     {QStringLiteral("Start Time"), 0, true},
          {QStringLiteral("End Time"), 0, true}, {QStringLiteral("Master"), 0, true},
          {QStringLiteral("Password"), 0, true}, {QStringLiteral("人數"), 40},
          {QStringLiteral("Ready"), 0, true}};
}

std::vector<ReportColumn> TopicRoomColumns() {
  return {{QStringLiteral("討論室名稱"), 180},   {QStringLiteral("ID"), 0, true},
          {QStringLiteral("Type"), 0, true},     {QStringLiteral("開室日期"), 110},
          {QStringLiteral("關閉日期"), 110},     {QStringLiteral("發起會員"), 100},
          {QStringLiteral("Password"), 0, true}, {QStringLiteral("人數"), 40},
          {QStringLiteral("狀況"), 44}};
}

// Cell 5, the member's address, is kept but has no column.
std::vector<ReportColumn> MemberColumns() {
  return {{QStringLiteral("會員代號"), 100},
          {QStringLiteral("MemberId"), 0, true},
          {QStringLiteral("姓名"), 120},
          {QStringLiteral("目前所在討論室"), 200},
          {QStringLiteral("總績分"), 76}};
}

QToolButton* MakeSpeedButton(const QString& caption, QWidget* parent) {
  auto* b = new QToolButton(parent);
  b->setText(caption);
  b->setAutoRaise(false);
  return b;
}

}  // namespace

LobbyWindow::LobbyWindow(QWidget* parent) : SessionWindow(parent) {
  setWindowTitle(QStringLiteral("Natterly大廳"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  setFixedSize(642, 420);
  QFont face(QStringLiteral("AR PL UMing TW"));  // the nearest face to 細明體 here
  face.setPixelSize(12);
  setFont(face);
  Members.SetCompare(LocaleOrder());

  PageControl1 = new QTabWidget(this);
  PageControl1->setGeometry(8, 8, 617, 369);

  TabSheet1 = new QWidget;
  ListView1 = new ReportView(TabSheet1);
  ListView1->SetRows(GeneralRooms, GeneralRoomColumns());
  auto* page1 = new QVBoxLayout(TabSheet1);
  page1->setContentsMargins(0, 0, 0, 0);
  page1->addWidget(ListView1);
  PageControl1->addTab(TabSheet1, QStringLiteral("一般討論室"));

  TabSheet2 = new QWidget;
  ListView2 = new ReportView(TabSheet2);
  ListView2->SetRows(TopicRooms, TopicRoomColumns());
  Panel1 = new QWidget(TabSheet2);
  Panel1->setFixedHeight(41);
  SpeedButton1 = MakeSpeedButton(QStringLiteral("建立新專題討論室"), Panel1);
  SpeedButton3 = MakeSpeedButton(QStringLiteral("修改專題討論室"), Panel1);
  SpeedButton4 = MakeSpeedButton(QStringLiteral("刪除專題討論室"), Panel1);
  SpeedButton1->setGeometry(72, 8, 129, 25);
  SpeedButton3->setGeometry(216, 8, 129, 25);
  SpeedButton4->setGeometry(360, 8, 129, 25);
  auto* page2 = new QVBoxLayout(TabSheet2);
  page2->setContentsMargins(0, 0, 0, 0);
  page2->setSpacing(0);
  page2->addWidget(ListView2);
  page2->addWidget(Panel1);
  PageControl1->addTab(TabSheet2, QStringLiteral("專題討論室"));

  TabSheet3 = new QWidget;
  ListView3 = new ReportView(TabSheet3);
  ListView3->SetRows(Members, MemberColumns());
  Panel2 = new QWidget(TabSheet3);
  Panel2->setFixedHeight(22);
  Label1 = new QLabel(QStringLiteral("線上總人數:"), Panel2);
  auto* panel2 = new QHBoxLayout(Panel2);
  panel2->setContentsMargins(8, 0, 8, 0);
  panel2->addWidget(Label1);
  auto* page3 = new QVBoxLayout(TabSheet3);
  page3->setContentsMargins(0, 0, 0, 0);
  page3->setSpacing(0);
  page3->addWidget(ListView3);
  page3->addWidget(Panel2);
  PageControl1->addTab(TabSheet3, QStringLiteral("線上會員"));
  PageControl1->setCurrentIndex(0);

  SpeedButton2 = MakeSpeedButton(QStringLiteral("更新"), this);
  SpeedButton2->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
  SpeedButton2->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  SpeedButton2->setGeometry(136, 388, 117, 25);
  BitBtn2 = new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton),
                            QStringLiteral("離開"), this);
  BitBtn2->setGeometry(432, 388, 97, 25);
  BitBtn2->setAutoDefault(false);
  Image1 = new QLabel(this);
  Image1->move(272, 384);
  Image1->setVisible(false);
  Image1->setPixmap(ListBackground(ListKind::LobbyList));
  for (ReportView* view : {ListView1, ListView2, ListView3})
    ApplyListLook(*view, ListKind::LobbyList, Image1->pixmap());

  connect(SpeedButton2, &QToolButton::clicked, this, &LobbyWindow::SpeedButton2Click);
  connect(SpeedButton1, &QToolButton::clicked, this, &LobbyWindow::SpeedButton1Click);
  connect(SpeedButton3, &QToolButton::clicked, this, &LobbyWindow::SpeedButton3Click);
  connect(SpeedButton4, &QToolButton::clicked, this, &LobbyWindow::SpeedButton4Click);
  connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);
  connect(ListView3, &ReportView::rowsChanging, this, &LobbyWindow::ListView3Changing);
  // A double-click on a row: its first press has selected that row.
  connect(ListView1, &QAbstractItemView::doubleClicked, this,
          [this] { ListView1DblClick(ListView1); });
  connect(ListView2, &QAbstractItemView::doubleClicked, this,
          [this] { ListView1DblClick(ListView2); });

  FormCreate();
}

LobbyWindow::~LobbyWindow() {
  tray_->Remove();
  // The views' models refer to the row lists, which die before the child widgets.
  delete PageControl1;
}

void LobbyWindow::FormCreate() {
  SendAllLists();
  tray_ = new TrayIcon(this);
}

void LobbyWindow::FormClose() {
  // An open room editor goes with the lobby, as a cancel; its own showing then ends.
  if (currentRoomEditor) currentRoomEditor->reject();
}

void LobbyWindow::SendAllLists() {
  if (serverLink) serverLink->Send(JoinOutbound({"AL"}));
}

void LobbyWindow::SpeedButton2Click() { SendAllLists(); }

void LobbyWindow::SpeedButton1Click() {
  if (serverLink) CreateTopicRoomClick(*serverLink, serverLink->services(), this);
}

void LobbyWindow::SpeedButton3Click() {
  if (serverLink) ModifyTopicRoomClick(TopicRooms, *serverLink, serverLink->services(), this);
}

void LobbyWindow::SpeedButton4Click() {
  if (serverLink) DeleteTopicRoomClick(TopicRooms, *serverLink, serverLink->services());
}

void LobbyWindow::ListView3Changing() {
  Label1->setText(QStringLiteral("線上總人數:") + QString::number(Members.size()));
}

void LobbyWindow::ListView1DblClick(ReportView* sender) {
  if (!serverLink || !sender || !sender->rows()) return;
  const Row* selected = sender->rows()->selectedRow();
  if (!selected) return;
  Services& services = serverLink->services();
  // Every cell is taken before any dialog opens: a list refilled meanwhile cannot change
  // which room is entered.
  if (selected->size() <= RoomRow::kStatus) {
    services.dialogs.ShowError(kShortRoomRow);
    return;
  }
  // The status follows the last cell the server sent, which is cell 8 unless it sent more.
  const std::string status = selected->back();
  const std::string password = (*selected)[RoomRow::kPassword];
  const std::string roomId = (*selected)[RoomRow::kId];
  const std::string roomName = (*selected)[RoomRow::kName];

  if (status == kStatusNotOpen) {
    services.dialogs.ShowMessage(kRoomNotOpen);
    return;
  }
  const std::string trimmed = TrimControls(password);
  if (!trimmed.empty()) {
    auto answer = services.dialogs.Input(kPasswordTitle, kPasswordPrompt, true);
    if (AsciiUpper(Utf8ToBig5(answer.value_or(""))) != AsciiUpper(trimmed)) {
      services.dialogs.ShowMessage(kWrongPassword);
      return;
    }
  }

  const QString caption = windowTitle();
  setWindowTitle(QStringLiteral("Entering Room ..."));
  setEnabled(false);
  services.pump.RunPending();
  CurrentRoomId = roomId;
  CurrentRoomName = roomName;
  const bool entered = RequestEnterRoom(*serverLink, services, UserId, CurrentRoomId);
  setEnabled(true);
  setWindowTitle(caption);
  services.pump.RunPending();
  if (entered) accept();
}
