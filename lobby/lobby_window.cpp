/*
 * Builds the lobby's three tabs over the window's own RowLists, wires the buttons and
 * double-clicks, and asks the server for all lists as its last construction step. A double-click
 * reads the selected room row and checks its opening time and password locally. It then disables
 * the window and runs an EnterRoomExchange on the session's link, and OnEnterRoomEnded re-enables
 * the window and accepts the dialog on entry or says why not. entering_ owns the exchange under
 * way and is cancelled on the link when the lobby closes or is destroyed. Every button and
 * double-click handler does nothing while session_.link() is null.
 */
#include "lobby/lobby_window.h"

#include <QFont>
#include <QHBoxLayout>
#include <QPointer>
#include <QStyle>
#include <QVBoxLayout>
#include <memory>

#include "lists/list_decoders.h"
#include "lobby/room_editor.h"
#include "lobby/room_entry.h"
#include "lobby/topic_rooms.h"
#include "net/enter_room.h"
#include "net/server_link.h"
#include "platform/collation.h"
#include "platform/qt_text.h"
#include "ui/design_font.h"
#include "ui/list_draw.h"
#include "ui/tray_icon.h"

namespace {

// Messages for a double-click whose room fails a check, shown through the link's dialog service.
const std::string kRoomNotOpen = "這個討論室開放時間還未到(或請按更新鈕)!";
const std::string kPasswordTitle = "進入此討論室需要密碼!";
const std::string kPasswordPrompt = "Input Password";
const std::string kWrongPassword = "密碼錯誤!";
const std::string kShortRoomRow = "這個討論室的資料不完整,無法進入!";

// One column per room_row cell, in the same order from 0 to 8, the last for the status cell that
// FillRoomLists appends; only the name and member-count columns get a nonzero width here.
std::vector<ReportColumn> GeneralRoomColumns() {
  return {{QStringLiteral("討論室名稱"), 240},   {QStringLiteral("ID"), 0, true},
          {QStringLiteral("Type"), 0, true},     {QStringLiteral("Start Time"), 0, true},
          {QStringLiteral("End Time"), 0, true}, {QStringLiteral("Master"), 0, true},
          {QStringLiteral("Password"), 0, true}, {QStringLiteral("人數"), 40},
          {QStringLiteral("Ready"), 0, true}};
}

// Uses the same nine cells as the general view, but here the dates, the master and the status also
// get widths, since only topic rooms carry a non-empty status.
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

// With auto-raise off, the button's frame is drawn at all times, not only under the mouse.
QToolButton* MakeToolButton(const QString& caption, QWidget* parent) {
  auto* b = new QToolButton(parent);
  b->setText(caption);
  b->setAutoRaise(false);
  return b;
}

}  // namespace

LobbyWindow::LobbyWindow(Session& session, QWidget* parent)
    : SessionWindow(parent), session_(session) {
  setWindowTitle(QStringLiteral("Natterly大廳"));
  // Every child is placed at fixed pixel positions, so the window keeps a fixed size and has no
  // maximize button.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  setFixedSize(642, 420);
  setFont(DesignFont());
  // members is the only sorted list. Its captions are ordered by locale, and LocaleArrange lets
  // the sort after each decode prepare each caption once.
  members.SetCompare(LocaleOrder());
  members.SetArrange(LocaleArrange());

  tabs = new QTabWidget(this);
  tabs->setGeometry(8, 8, 617, 369);

  // The pages are created without a parent; addTab makes tabs their owner, which lets the
  // destructor remove them all by deleting tabs.
  generalRoomsPage = new QWidget;
  generalRoomList = new ReportView(generalRoomsPage);
  generalRoomList->SetRows(generalRooms, GeneralRoomColumns());
  auto* page1 = new QVBoxLayout(generalRoomsPage);
  page1->setContentsMargins(0, 0, 0, 0);
  page1->addWidget(generalRoomList);
  tabs->addTab(generalRoomsPage, QStringLiteral("一般討論室"));

  topicRoomsPage = new QWidget;
  topicRoomList = new ReportView(topicRoomsPage);
  topicRoomList->SetRows(topicRooms, TopicRoomColumns());
  topicRoomButtons = new QWidget(topicRoomsPage);
  topicRoomButtons->setFixedHeight(41);
  createRoomButton = MakeToolButton(QStringLiteral("建立新專題討論室"), topicRoomButtons);
  modifyRoomButton = MakeToolButton(QStringLiteral("修改專題討論室"), topicRoomButtons);
  deleteRoomButton = MakeToolButton(QStringLiteral("刪除專題討論室"), topicRoomButtons);
  createRoomButton->setGeometry(72, 8, 129, 25);
  modifyRoomButton->setGeometry(216, 8, 129, 25);
  deleteRoomButton->setGeometry(360, 8, 129, 25);
  auto* page2 = new QVBoxLayout(topicRoomsPage);
  page2->setContentsMargins(0, 0, 0, 0);
  page2->setSpacing(0);
  page2->addWidget(topicRoomList);
  page2->addWidget(topicRoomButtons);
  tabs->addTab(topicRoomsPage, QStringLiteral("專題討論室"));

  membersPage = new QWidget;
  memberList = new ReportView(membersPage);
  memberList->SetRows(members, MemberColumns());
  memberCountBar = new QWidget(membersPage);
  memberCountBar->setFixedHeight(22);
  memberCountLabel = new QLabel(QStringLiteral("線上總人數:"), memberCountBar);
  auto* panel2 = new QHBoxLayout(memberCountBar);
  panel2->setContentsMargins(8, 0, 8, 0);
  panel2->addWidget(memberCountLabel);
  auto* page3 = new QVBoxLayout(membersPage);
  page3->setContentsMargins(0, 0, 0, 0);
  page3->setSpacing(0);
  page3->addWidget(memberList);
  page3->addWidget(memberCountBar);
  tabs->addTab(membersPage, QStringLiteral("線上會員"));
  tabs->setCurrentIndex(0);

  refreshButton = MakeToolButton(QStringLiteral("更新"), this);
  refreshButton->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
  refreshButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  refreshButton->setGeometry(136, 388, 117, 25);
  leaveButton = new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton),
                                QStringLiteral("離開"), this);
  leaveButton->setGeometry(432, 388, 97, 25);
  leaveButton->setAutoDefault(false);
  // The tile is never shown; it only holds the pixmap that ApplyListLook gets for each of the
  // three views.
  backgroundTile = new QLabel(this);
  backgroundTile->move(272, 384);
  backgroundTile->setVisible(false);
  backgroundTile->setPixmap(ListBackground(ListKind::LobbyList));
  for (ReportView* view : {generalRoomList, topicRoomList, memberList})
    ApplyListLook(*view, ListKind::LobbyList, backgroundTile->pixmap());

  connect(refreshButton, &QToolButton::clicked, this, &LobbyWindow::OnRefreshClicked);
  connect(createRoomButton, &QToolButton::clicked, this, &LobbyWindow::OnCreateRoomClicked);
  connect(modifyRoomButton, &QToolButton::clicked, this, &LobbyWindow::OnModifyRoomClicked);
  connect(deleteRoomButton, &QToolButton::clicked, this, &LobbyWindow::OnDeleteRoomClicked);
  connect(leaveButton, &QPushButton::clicked, this, &QDialog::reject);
  // The count is recomputed from members.size() whenever the member view reports its rows
  // changing.
  connect(memberList, &ReportView::rowsChanging, this, &LobbyWindow::UpdateMemberCount);
  // A double-click on a row: its first press has selected that row.
  connect(generalRoomList, &QAbstractItemView::doubleClicked, this,
          [this] { OnRoomDoubleClicked(generalRoomList); });
  connect(topicRoomList, &QAbstractItemView::doubleClicked, this,
          [this] { OnRoomDoubleClicked(topicRoomList); });

  AskForLists();
}

LobbyWindow::~LobbyWindow() {
  // An entry still under way is cancelled on the link before entering_, which owns the exchange,
  // is destroyed with the window.
  if (entering_ && session_.link()) session_.link()->Cancel(*entering_);
  // tray_ is set here, because the constructor always ends with AskForLists.
  tray_->Remove();
  // The views' models refer to the row lists, which die before the child widgets.
  delete tabs;
}

void LobbyWindow::AskForLists() {
  SendAllLists();
  // The tray icon is created only after the request is sent; the destructor relies on tray_ being
  // set.
  tray_ = new TrayIcon(this, session_.tray);
}

void LobbyWindow::OnClosing() {
  // An entry under way ends with the lobby; a disconnect it took goes back to the dispatcher.
  if (entering_ && session_.link()) session_.link()->Cancel(*entering_);
  // The reset means the later destructor does not cancel the same exchange again, and a late
  // OnEnterRoomEnded finds no entry and returns at once.
  entering_.reset();
  // An open room editor goes with the lobby, as a cancel; its own showing then ends.
  if (session_.windows.roomEditor) session_.windows.roomEditor->reject();
}

void LobbyWindow::SendAllLists() {
  // One outbound message asks for every list. Without a link nothing is sent and the views keep
  // their rows.
  if (ServerLink* link = session_.link()) link->Send(JoinOutbound({"AL"}));
}

void LobbyWindow::OnRefreshClicked() { SendAllLists(); }

void LobbyWindow::OnCreateRoomClicked() {
  if (ServerLink* link = session_.link())
    CreateTopicRoomClick(session_, *link, link->services(), this);
}

void LobbyWindow::OnModifyRoomClicked() {
  if (ServerLink* link = session_.link())
    ModifyTopicRoomClick(session_, topicRooms, *link, link->services(), this);
}

void LobbyWindow::OnDeleteRoomClicked() {
  if (ServerLink* link = session_.link())
    DeleteTopicRoomClick(session_, topicRooms, *link, link->services());
}

void LobbyWindow::UpdateMemberCount() {
  memberCountLabel->setText(QStringLiteral("線上總人數:") + QString::number(members.size()));
}

void LobbyWindow::OnRoomDoubleClicked(ReportView* sender) {
  ServerLink* link = session_.link();
  // Returns without a word when there is no link, no view, no rows bound to it, or no selected
  // row.
  if (!link || !sender || !sender->rows()) return;
  const Row* selected = sender->rows()->selectedRow();
  if (!selected) return;
  Services& services = link->services();
  // A row too short to read gets its own error, and no entry check is made.
  const std::optional<RoomEntry> room = ReadRoomEntry(*selected);
  if (!room) {
    services.dialogs.ShowError(kShortRoomRow);
    return;
  }
  std::optional<std::string> answer;  // for the server to check
  switch (CheckRoomEntry(*room)) {
    case EntryCheck::NotOpenYet:
      services.dialogs.ShowMessage(kRoomNotOpen);
      return;
    case EntryCheck::NeedsPassword: {
      // The input box is modal and the lobby can end while it is open, so ended() is checked
      // before anything touches the session.
      const auto reply = services.dialogs.Input(kPasswordTitle, kPasswordPrompt, true);
      if (ended()) return;  // left while the box was open
      // The answer is converted to Big5, the encoding of the rows' cells, before it is compared or
      // sent.
      const std::string typed = Utf8ToBig5(reply.value_or(""));
      // An empty answer (or a cancel) is never right: the server is not asked.
      const bool asServer = ServerChecksPassword(*room) && !typed.empty();
      // When asServer is false the local check decides, and that includes an empty answer for a
      // room the server checks. When it is true the local check is skipped and the answer goes to
      // RequestEnterRoom.
      if (!asServer && !PasswordAccepted(typed, *room)) {
        services.dialogs.ShowMessage(kWrongPassword);
        return;
      }
      if (asServer) answer = typed;
      break;
    }
    case EntryCheck::Open:
      break;
  }

  // The caption is saved and passed to the completion so OnEnterRoomEnded can restore it; until
  // then the window stays disabled.
  const QString caption = windowTitle();
  setWindowTitle(QStringLiteral("Entering Room ..."));
  setEnabled(false);
  // session_.room is set before the request, because the request reads its room ID from there.
  session_.room = Room{room->id, room->name};
  entering_ = std::make_unique<EnterRoomExchange>(*link, services.clock);
  // The completion holds a QPointer, so it does nothing if the lobby was destroyed before the
  // exchange ended.
  link->Run(*entering_, [lobby = QPointer<LobbyWindow>(this), caption] {
    if (lobby) lobby->OnEnterRoomEnded(caption);
  });
  // answer is empty unless the server checks the password, so only then is the typed text sent.
  RequestEnterRoom(*entering_, session_.member.code, session_.room.id, answer);
}

void LobbyWindow::OnEnterRoomEnded(const QString& caption) {
  // No entry means OnClosing has already dropped it, and there is no outcome to read.
  if (!entering_) return;
  // The outcome is copied before the reset frees the exchange that holds it.
  const EnterRoomOutcome outcome = entering_->outcome();
  entering_.reset();
  setEnabled(true);
  setWindowTitle(caption);
  // Entered closes the lobby as accepted, and Left ends quietly; any other kind shows the message
  // EnterRoomText gives for it.
  if (outcome.kind == EnterRoomOutcome::Entered) {
    accept();
  } else if (outcome.kind != EnterRoomOutcome::Left) {
    if (ServerLink* link = session_.link())
      link->services().dialogs.ShowMessage(EnterRoomText(outcome.kind));
  }
}
