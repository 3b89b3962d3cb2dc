#include "room/room_window.h"

#include <QCursor>
#include <QDateTime>
#include <QEvent>
#include <QFontDialog>
#include <QHBoxLayout>
#include <QShowEvent>
#include <QSystemTrayIcon>
#include <QVBoxLayout>
#include <utility>

#include "lists/list_decoders.h"
#include "net/server_link.h"
#include "platform/qt_text.h"
#include "protocol/ascii_fold.h"
#include "protocol/big5.h"
#include "protocol/codec.h"
#include "room/composer.h"
#include "room/leave_question.h"
#include "room/peer_state.h"
#include "room/room_looks.h"
#include "room/room_panels.h"
#include "session/config.h"
#include "session/session.h"
#include "session/settings.h"
#include "ui/design_font.h"
#include "ui/emoticon_picker.h"
#include "ui/scrolling_list_view.h"

namespace {

const char* const kChooseMember = "請先選擇一位會員傳送檔案";
const char* const kLeaveWhileSending = "檔案正在傳送中,離開本討論室會中斷傳送,確定要離開嗎?";
const char* const kLeaveWhileReceiving = "檔案正在接收中,離開本討論室會中斷接收,確定要離開嗎?";
// The speaker of the transfer's own lines in the message list and the log.
const char* const kTransferSpeaker = "檔案傳送";

// Design bounds of the window.
constexpr int kDesignLeft = 42, kDesignTop = 61, kDesignWidth = 760, kDesignHeight = 527;

Services* AppServices(Session& session) {
  return session.link() ? &session.link()->services() : nullptr;
}

void SendToServer(Session& session, const ComType& fields) {
  if (ServerLink* link = session.link()) link->Send(JoinOutbound(fields));
}

// The waits of a transfer run on the server link's clock; without one (a window made on its
// own) on the real one.
Clock& PeerClock(Session& session) {
  static SystemClock clock;
  return session.link() ? session.link()->services().clock : clock;
}

}  // namespace

RoomWindow::RoomWindow(Session& session, QWidget* parent)
    : SessionWindow(parent), session_(session) {
  setFont(DesignFont());
  setWindowTitle(QStringLiteral("Entering..."));
  BuildLayout();
  RestorePreferences();
  if (KeepRoomLogs(session_.settings()))
    chatLog_ = std::make_unique<ChatLog>(LogsFolder(), session_.member.code, session_.room.name);
  if (session_.notifier) {
    // Without a notification service, the tray's balloon; without a tray, nothing.
    session_.notifier->SetBalloon([this](const QString& summary, const QString& body) {
      if (tray_ && tray_->icon() && QSystemTrayIcon::isSystemTrayAvailable())
        tray_->icon()->showMessage(summary, body, TrayIcon::Picture(0));
    });
  }
}

void RoomWindow::BuildLayout() {
  auto* root = new QHBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  memberPanel_ = new MemberPanel(this);
  root->addWidget(memberPanel_);

  // Messages, the viewer and the composer on the right.
  auto* messageSide = NewPanel(this);
  auto* right = new QVBoxLayout(messageSide);
  right->setContentsMargins(0, 0, 0, 0);
  right->setSpacing(0);
  messageList_ = NewMessageList(messageSide, messages_);
  right->addWidget(messageList_, 1);
  lineViewer_ = new LineViewer(messageSide);
  right->addWidget(lineViewer_);
  composer_ = new ComposerPanel(messageSide);
  right->addWidget(composer_);
  root->addWidget(messageSide, 1);

  fontDialog_ = new QFontDialog(this);
  MakePeer();
  blinkTimer_ = new QTimer(this);
  blinkTimer_->setInterval(1000);
  connect(blinkTimer_, &QTimer::timeout, this, &RoomWindow::OnBlinkTick);
  connect(memberPanel_, &MemberPanel::refreshClicked, this, &RoomWindow::OnRefreshMembersClicked);
  connect(memberPanel_, &MemberPanel::sendFileClicked, this, &RoomWindow::OnSendFileClicked);
  connect(memberPanel_, &MemberPanel::memberClicked, this, &RoomWindow::OnMemberClicked);
  connect(memberPanel_, &MemberPanel::memberDoubleClicked, this,
          &RoomWindow::OnMemberDoubleClicked);
  connect(messageList_, &QAbstractItemView::clicked, this, &RoomWindow::OnLineClicked);
  connect(messageList_, &QAbstractItemView::doubleClicked, this, &RoomWindow::OnLineDoubleClicked);
  connect(composer_, &ComposerPanel::leaveClicked, this, &QDialog::reject);
  connect(composer_, &ComposerPanel::sendClicked, this, &RoomWindow::OnSendClicked);
  connect(composer_, &ComposerPanel::emoticonClicked, this, &RoomWindow::OnEmoticonClicked);
  connect(composer_, &ComposerPanel::listFontClicked, this, &RoomWindow::OnListFontClicked);
  connect(composer_, &ComposerPanel::clearLinesClicked, this, &RoomWindow::OnClearLinesClicked);
  connect(composer_, &ComposerPanel::transcriptPathChosen, this,
          [this](const QString& path) { SaveTranscript(path.toStdString()); });
}

void RoomWindow::MakePeer() {
  peerHooks_ = std::make_unique<WidgetPeerHooks>(this);
  peerHooks_->noteLine = [this](const QString& text) {
    // Stamped as the server stamps its lines, and kept in the log like every line shown.
    const std::string id =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmss")).toStdString();
    const std::string speaker = Utf8ToBig5(kTransferSpeaker), line = ToBig5(text);
    ::InsertChatLine(messages_, id, speaker, "", "0", "0", line, "");
    messageList_->viewport()->update();
    if (chatLog_) chatLog_->Append(id, speaker, line, "");
  };
  if (!session_.peerTransfer) session_.peerTransfer = std::make_shared<peer::TransferState>();
  peer_ = std::make_unique<PeerEndpoint>(*session_.peerTransfer, *peerHooks_, PeerClock(session_));
  peer_->SetMember(session_.member.code);
  peer_->SetSettingsPath(session_.settings().Path());
  // Neither sending (the answers come to our port) nor receiving works then.
  if (!peer_->Bind(ReadPeerConfig(session_.settings())))
    memberPanel_->MarkTransfersUnavailable(peer_->UnavailableText());
}

void RoomWindow::RestorePreferences() {
  SendToServer(session_, {"RM", session_.room.id});

  const RoomPrefs prefs =
      ReadRoomPrefs([this](const std::string& key) { return session_.ReadSetting("ROOM", key); });
  session_.emoticonIndex = 0;
  if (prefs.iconType) {
    session_.emoticonIndex = *prefs.iconType;
    composer_->ShowEmoticon(session_.emoticonIndex);
  }
  SetTextColor(prefs.textColor.value_or(0));
  if (prefs.music) composer_->SetAlertChecked(*prefs.music);
  resize(prefs.width.value_or(kDesignWidth), prefs.height.value_or(kDesignHeight));
  move(prefs.left.value_or(kDesignLeft), prefs.top.value_or(kDesignTop));
  // Last: here a resize or move would take the maximised state away again; the bounds
  // above become the bounds the window returns to.
  if (prefs.maximised) setWindowState(*prefs.maximised ? Qt::WindowMaximized : Qt::WindowNoState);

  tray_ = new TrayIcon(this, session_.tray);
}

RoomWindow::~RoomWindow() {
  // The dispatcher must not find a window that is going.
  if (session_.windows.room == this) session_.windows.room = nullptr;
  if (session_.notifier) {
    session_.notifier->SetBalloon({});
    // No window is left for its notice to show.
    session_.notifier->Seen(FromBig5(session_.room.name));
  }
  blinkTimer_->stop();
  ClearMessages();
  tray_->Remove();
  // The view's model refers to the row list, which dies before the child widgets.
  delete messageList_;
}

RoomPrefValues RoomWindow::CurrentPrefs() const {
  RoomPrefValues v;
  v.iconType = session_.emoticonIndex;
  v.textColor = static_cast<int>(TextColor());
  v.music = composer_->alertChecked();
  v.maximised = isMaximized();
  v.left = x();
  v.top = y();
  v.width = width();
  v.height = height();
  return v;
}

bool RoomWindow::AllowClose(int) {
  // The picker goes whatever the answer; a new one is made on the next click.
  DestroyEmoticonPicker(session_.windows.emoticonPicker);
  if (session_.linkDown) return true;
  Services* services = AppServices(session_);
  if (!services) return false;
  // Transfers go on while these questions are open; they end once the member has gone.
  if (peer_->sending() && !services->dialogs.Confirm(kLeaveWhileSending)) return session_.linkDown;
  if (session_.linkDown) return true;
  if (peer_->receiving() && !services->dialogs.Confirm(kLeaveWhileReceiving))
    return session_.linkDown;
  if (session_.linkDown) return true;
  if (!services->dialogs.Confirm(LeaveQuestion(chatLog_.get()))) {
    // The link may have gone down while the question was open; its close request was
    // taken for this one. The lost link wins: the window goes as on any disconnect.
    return session_.linkDown;
  }
  WriteRoomPrefs(CurrentPrefs(), [this](const std::string& key, const std::string& value) {
    session_.WriteSetting("ROOM", key, value);
  });
  return true;
}

void RoomWindow::OnClosing() {
  // First, so that a receive cut short is noted in the log too.
  peer_->EndTransfers();
  if (chatLog_) chatLog_->Close();
  SendToServer(session_, {"RO"});
  tray_->Remove();
}

void RoomWindow::showEvent(QShowEvent* event) {
  SessionWindow::showEvent(event);
  // Only when the member sees the window again: not for the show events that minimising
  // and hiding in the tray bring along.
  if (!isMinimized()) OnShown();
}

void RoomWindow::OnShown() {
  peer_->WindowShown();
  StopBlink();
}

void RoomWindow::changeEvent(QEvent* event) {
  SessionWindow::changeEvent(event);
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) OnActivated();
}

void RoomWindow::OnActivated() {
  composer_->FocusInput();
  StopBlink();  // the member is looking at the lines now
}

Addressee RoomWindow::Me() const {
  Addressee me{session_.member.code, {}};
  const RowList& rows = memberPanel_->rows();
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (AsciiUpper(rows.cell(i, 0)) == AsciiUpper(session_.member.code)) me.name = rows.cell(i, 2);
  return me;
}

void RoomWindow::ShowLine(const ChatFields& f) {
  ::InsertChatLine(messages_, f[0], f[1], f[2], f[3], f[4], f[5], f[6]);
  // The member's own lines never address them.
  const bool own = AsciiUpper(f[1]) == AsciiUpper(session_.member.code);
  messages_.SetMentions(0, !own && Mentions(f[5], Me()));
  messageList_->viewport()->update();
  if (chatLog_ && chatLog_->Append(f[0], f[1], f[5], f[6]) == ChatLog::Result::FailedNow &&
      !std::exchange(session_.chatLogFailureTold, true)) {
    // Not in the middle of dispatching: the log is off for this room from now on.
    QTimer::singleShot(0, this, [this, failure = chatLog_->failure()] {
      const std::string text = failure + "\n\n此討論室的訊息不再記錄,其他功能不受影響。";
      // A room that waits in the tray gets no box in the member's way.
      if (!isVisible() && tray_ && tray_->icon() && QSystemTrayIcon::isSystemTrayAvailable())
        tray_->icon()->showMessage(QStringLiteral("Natterly"), QString::fromStdString(text),
                                   QSystemTrayIcon::Warning);
      else if (!isVisible() && session_.notifier)
        session_.notifier->Notify(QStringLiteral("Natterly"), QString::fromStdString(text), {});
      else if (Services* services = AppServices(session_))
        services->dialogs.ShowMessage(text);
    });
  }
}

void RoomWindow::MarkUnseen() {
  const bool mentions = messages_.size() > 0 && messages_.mentions(0);
  if (mentions) unseenMention_ = true;
  if (!blinkTimer_->isActive()) blinkTimer_->start();
  NotifyNewestLine(mentions);
}

void RoomWindow::NotifyNewestLine(bool mentions) {
  if (!session_.notifier || messages_.size() == 0) return;
  const NotifyMode mode = ReadNotifyMode(session_.settings());
  if (mode == NotifyMode::None || (mode == NotifyMode::Mentions && !mentions)) return;
  const std::string& speaker = messages_.rows().cell(0, KMessageSpeaker);
  std::string name = memberPanel_->NameOf(speaker);
  if (name.empty()) name = speaker;
  const QString body = FromBig5(messages_.rows().cell(0, KMessageText)) + QStringLiteral("\n(") +
                       FromBig5(session_.room.name) + QLatin1Char(')');
  session_.notifier->NotifyFor(FromBig5(session_.room.name), FromBig5(name), body,
                               [room = QPointer<RoomWindow>(this)](const QString& token) {
                                 if (!room) return;
                                 UseActivationToken(token);
                                 ShowWindowAgain(room);
                               });
}

void RoomWindow::OnBlinkTick() {
  // The alternate picture tells an unseen line that addresses the member from any other.
  const int alternate = unseenMention_ ? TrayIcon::kMentionPicture : 1;
  tray_->SetImage(tray_->shownPicture() == 0 ? alternate : 0);
}

void RoomWindow::StopBlink() {
  if (session_.notifier) session_.notifier->Seen(FromBig5(session_.room.name));
  unseenMention_ = false;
  blinkTimer_->stop();  // the tray menu may have stopped it already, on the alternate picture
  if (tray_->shownPicture() != 0) tray_->SetImage(0);
}

void RoomWindow::ShowMembers(const std::string& payload, const RowList* lobbyGeneral,
                             const RowList* lobbyTopic) {
  FillMemberList(memberPanel_->rows(), payload, lobbyGeneral, lobbyTopic);
}

void RoomWindow::CloseForLinkLoss() {
  // Queued to this window: it goes with the window if the window goes first.
  QMetaObject::invokeMethod(this, &QDialog::reject, Qt::QueuedConnection);
}

void RoomWindow::OnLineClicked() {
  if (const auto row = messages_.rows().selected()) lineViewer_->ShowMessage(messages_, *row);
}

void RoomWindow::OnLineDoubleClicked() {
  if (const auto row = messages_.rows().selected())
    composer_->Quote(FromBig5(messages_.rows().cell(*row, KMessageSpeaker)),
                     FromBig5(messages_.rows().cell(*row, KMessageText)));
}

void RoomWindow::OnListFontClicked() {
  fontDialog_->setCurrentFont(messageList_->font());
  if (fontDialog_->exec() != QDialog::Accepted || ended()) return;
  ApplyListFont(fontDialog_->selectedFont());
}

void RoomWindow::ApplyListFont(const QFont& font) {
  // The change reaches the list at once (its font change event is sent, not posted), and the
  // widths below depend on the font alone, not on a layout: nothing needs to run first.
  messageList_->setFont(font);
  messageListCheckboxes_ = !messageListCheckboxes_;
  FitMessageColumns(*messageList_);
}

void RoomWindow::SaveTranscript(const std::string& path) {
  std::string error;
  if (!WriteTextFile(path, BuildTranscript(messages_), error)) {
    if (Services* services = AppServices(session_)) services->dialogs.ShowError(error);
  }
}

void RoomWindow::OnSendClicked() {
  if (composer_->text().isEmpty()) return;
  ChatLineDraft draft;
  draft.userId = session_.member.code;
  draft.roomId = session_.room.id;
  draft.textColor = TextColor();
  draft.emoticon = session_.emoticonIndex;
  draft.text = ToBig5(composer_->text());
  draft.code = JoinCodeLines(ToBig5(composer_->code()));
  const std::optional<std::string> line = BuildChatLine(draft);
  if (!line) return;  // nothing left to say once the control bytes are out
  if (ServerLink* link = session_.link()) link->Send(*line);
  composer_->Clear();
  lineViewer_->hide();
  session_.idle.Reset();
}

void RoomWindow::OnEmoticonClicked() {
  const QPoint at = QCursor::pos();
  // The picker only tells which picture was chosen; the lines sent from now on carry it.
  ShowEmoticonPicker(session_.windows.emoticonPicker, at.x(), at.y(), this, [this](int index) {
    session_.emoticonIndex = index;
    composer_->ShowEmoticon(index);
  });
}

void RoomWindow::OnRefreshMembersClicked() { SendToServer(session_, {"RM", session_.room.id}); }

void RoomWindow::OnMemberClicked() {
  if (const auto code = memberPanel_->SelectedCode()) composer_->AddressTo(FromBig5(*code));
}

void RoomWindow::OnMemberDoubleClicked() {
  if (memberPanel_->rows().selected()) OnSendFileClicked();
}

void RoomWindow::OnSendFileClicked() {
  if (!peer_->bound()) {
    if (Services* services = AppServices(session_))
      services->dialogs.ShowMessage(peer_->UnavailableText().toStdString());
    return;
  }
  const auto address = memberPanel_->SelectedAddress();
  if (!address) {
    if (Services* services = AppServices(session_)) services->dialogs.ShowMessage(kChooseMember);
    return;
  }
  if (!address->empty()) peer_->SendFileToPeer(*address);
}
