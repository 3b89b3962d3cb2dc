#include "room/room_window.h"

#include <QCoreApplication>
#include <QCursor>
#include <QDateTime>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QShowEvent>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QVBoxLayout>

#include "net/codec.h"
#include "net/server_link.h"
#include "platform/big5.h"
#include "platform/collation.h"
#include "platform/qt_text.h"
#include "room/chat_log.h"
#include "room/composer.h"
#include "room/leave_question.h"
#include "room/peer_state.h"
#include "room/room_looks.h"
#include "session/config.h"
#include "session/session.h"
#include "session/settings.h"
#include "ui/design_font.h"
#include "ui/emoticon_picker.h"

namespace {

const char* const kChooseMember = "請先選擇一位會員傳送檔案";
const char* const kLeaveWhileSending = "檔案正在傳送中,離開本討論室會中斷傳送,確定要離開嗎?";
const char* const kLeaveWhileReceiving = "檔案正在接收中,離開本討論室會中斷接收,確定要離開嗎?";
// The speaker of the transfer's own lines in the message list and the log.
const char* const kTransferSpeaker = "檔案傳送";
constexpr std::size_t kMemberAddressCell = 5;

// Design bounds of the window.
constexpr int kDesignLeft = 42, kDesignTop = 61, kDesignWidth = 760, kDesignHeight = 527;
// Design minimum widths of the four shown message columns; they never change.
constexpr int kMessageColumnMin[4] = {80, 80, 22, 500};

QFrame* NewPanel(QWidget* parent) {
  auto* p = new QFrame(parent);
  p->setFrameShape(QFrame::StyledPanel);
  p->setFrameShadow(QFrame::Raised);
  return p;
}

QToolButton* NewSpeedButton(QWidget* parent, const char* caption, int x, int y, int w, int h) {
  auto* b = new QToolButton(parent);
  b->setText(QString::fromUtf8(caption));
  b->setFocusPolicy(Qt::NoFocus);
  b->setGeometry(x, y, w, h);
  return b;
}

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

// The look of each kind of stretch highlight.js finds.
QTextCharFormat CodeFormat(const QString& cls) {
  QTextCharFormat f;
  if (cls == QLatin1String("keyword") || cls == QLatin1String("meta-keyword") ||
      cls == QLatin1String("selector-tag")) {
    f.setForeground(QColor(0, 0, 160));
    f.setFontWeight(QFont::Bold);
  } else if (cls == QLatin1String("string") || cls == QLatin1String("meta-string") ||
             cls == QLatin1String("regexp")) {
    f.setForeground(QColor(160, 0, 0));
  } else if (cls == QLatin1String("comment") || cls == QLatin1String("quote") ||
             cls == QLatin1String("doctag")) {
    f.setForeground(QColor(0, 120, 0));
    f.setFontItalic(true);
  } else if (cls == QLatin1String("number") || cls == QLatin1String("literal")) {
    f.setForeground(QColor(0, 128, 128));
  } else if (cls == QLatin1String("title") || cls == QLatin1String("function")) {
    f.setForeground(QColor(128, 0, 128));
  } else if (cls == QLatin1String("built_in") || cls == QLatin1String("type") ||
             cls == QLatin1String("class")) {
    f.setForeground(QColor(0, 96, 160));
  } else if (cls == QLatin1String("meta")) {
    f.setForeground(QColor(110, 110, 110));
  }
  return f;
}

}  // namespace

RoomWindow::RoomWindow(Session& session, QWidget* parent)
    : SessionWindow(parent), emoticons(EmoticonList::Shared()), session_(session) {
  setFont(DesignFont());
  setWindowTitle(QStringLiteral("Entering..."));
  BuildLayout();
  RestorePreferences();
  if (KeepRoomLogs(session_.settings()))
    chatLog_ = std::make_unique<ChatLog>(LogsFolder(), session_.member.code, session_.room.name);
  if (notifier_) {
    // Without a notification service, the tray's balloon; without a tray, nothing.
    notifier_->SetBalloon([this](const QString& summary, const QString& body) {
      if (tray_ && tray_->icon() && QSystemTrayIcon::isSystemTrayAvailable())
        tray_->icon()->showMessage(summary, body, TrayIcon::Picture(0));
    });
  }
}

void RoomWindow::BuildLayout() {
  memberRows_.SetCompare(LocaleOrder());  // the same order as the lobby's member list
  memberRows_.SetArrange(LocaleArrange());
  auto* root = new QHBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);

  // Members on the left.
  memberSide = NewPanel(this);
  memberSide->setFixedWidth(169);
  auto* left = new QVBoxLayout(memberSide);
  left->setContentsMargins(0, 0, 0, 0);
  left->setSpacing(0);
  memberList = new ScrollingListView(memberSide);
  memberList->SetRows(memberRows_, {{QStringLiteral("會員代號"), 78},
                                    {QStringLiteral("MemberId"), 0, true},
                                    {QStringLiteral("姓名"), 48},
                                    {QStringLiteral("Room"), 0, true},
                                    {QStringLiteral("績分"), 36},
                                    {QStringLiteral("ip"), 0, true}});
  left->addWidget(memberList, 1);
  memberButtons = NewPanel(memberSide);
  memberButtons->setFixedHeight(91);
  memberCountLabel = new QLabel(QStringLiteral("總人數:"), memberButtons);
  memberCountLabel->move(32, 8);
  refreshMembersButton = NewSpeedButton(memberButtons, "更新名單", 24, 24, 117, 25);
  sendFileButton = NewSpeedButton(memberButtons, "傳送檔案", 24, 56, 117, 25);
  memberListTile = new QLabel(memberButtons);
  memberListTile->setPixmap(MemberListBackground());
  memberListTile->hide();
  ApplyMemberListLook(*memberList, memberListTile->pixmap());
  left->addWidget(memberButtons);
  root->addWidget(memberSide);

  // Messages, the viewer and the composerRow on the right.
  messageSide = NewPanel(this);
  auto* right = new QVBoxLayout(messageSide);
  right->setContentsMargins(0, 0, 0, 0);
  right->setSpacing(0);
  messageList = new ScrollingListView(messageSide);
  messageList->SetRows(messages_.rows(), MessageListColumns());
  for (int i = 0; i < 4; ++i) messageList->header()->setSectionResizeMode(i, QHeaderView::Fixed);
  right->addWidget(messageList, 1);

  lineViewer = NewPanel(messageSide);
  lineViewer->setFixedHeight(177);
  auto* viewer = new QVBoxLayout(lineViewer);
  viewer->setContentsMargins(0, 0, 0, 0);
  viewer->setSpacing(0);
  lineViewerBar = new QFrame(lineViewer);
  lineViewerBar->setFixedHeight(28);
  lineViewerLabel = new QLabel(QStringLiteral("訊息內容"), lineViewerBar);
  lineViewerLabel->move(8, 8);
  viewedLineText = new QLineEdit(lineViewerBar);
  viewedLineText->setReadOnly(true);
  viewedLineText->setGeometry(62, 4, 400, 20);
  lineViewerBar->installEventFilter(this);
  viewer->addWidget(lineViewerBar);
  viewedCode = new CodeView(lineViewer);
  viewedCode->setReadOnly(true);
  viewedCode->setLineWrapMode(QPlainTextEdit::NoWrap);
  viewedCode->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  viewer->addWidget(viewedCode, 1);
  // In the viewer's top right corner, over the code: moves nothing that was there.
  codeLanguageLabel = new QLabel(viewedCode->viewport());
  codeLanguageLabel->setStyleSheet(
      QStringLiteral("QLabel { color: #404040; background: #f0f0e0; padding: 1px 4px; }"));
  codeLanguageLabel->hide();
  viewedCode->viewport()->installEventFilter(this);
  lineViewer->hide();
  right->addWidget(lineViewer);

  composerPanel = NewPanel(messageSide);
  composerPanel->setFixedHeight(112);
  auto* composerRow = new QHBoxLayout(composerPanel);
  composerRow->setContentsMargins(0, 0, 0, 0);
  composerRow->setSpacing(0);
  composerPages = new QTabWidget(composerPanel);
  linePage = new QWidget;
  codePage = new QWidget;
  composerPages->addTab(linePage, QStringLiteral(" 訊息"));
  composerPages->addTab(codePage, QStringLiteral("附加程式碼"));
  composerPages->setCurrentIndex(0);
  emoticonImage = new QLabel(linePage);
  emoticonImage->setGeometry(4, 8, 16, 16);
  emoticonImage->setToolTip(QStringLiteral("按此更換表情圖案!"));
  emoticonImage->setPixmap(emoticons.picture(0));
  emoticonImage->setCursor(Qt::PointingHandCursor);
  emoticonImage->installEventFilter(this);
  lineInput = new QLineEdit(linePage);
  lineInput->setGeometry(24, 8, 497, 20);
  lineInput->installEventFilter(this);
  alertBox = new QCheckBox(QStringLiteral("音樂通知來訊"), linePage);
  alertBox->move(200, 32);
  alertBox->setChecked(true);
  listFontButton = NewSpeedButton(linePage, "訊息字體大小", 16, 56, 81, 22);
  clearLinesButton = NewSpeedButton(linePage, "清除所有訊息", 104, 56, 81, 22);
  saveLinesButton = NewSpeedButton(linePage, "儲存所有訊息", 192, 56, 81, 22);
  messageListTile = new QLabel(linePage);
  messageListTile->setPixmap(MessageListBackground());
  messageListTile->hide();
  ApplyMessageListLook(
      *messageList, messageListTile->pixmap(),
      [this](std::size_t row) { return row < messages_.size() ? messages_.imageIndex(row) : -1; },
      [this](std::size_t row) { return row < messages_.size() && messages_.mentions(row); });
  linePage->installEventFilter(this);
  auto* codeColumn = new QVBoxLayout(codePage);
  codeColumn->setContentsMargins(0, 0, 0, 0);
  codeInput = new QPlainTextEdit(codePage);
  codeInput->setLineWrapMode(QPlainTextEdit::NoWrap);
  codeInput->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  codeColumn->addWidget(codeInput);
  composerRow->addWidget(composerPages, 1);
  composerButtons = new QFrame(composerPanel);
  composerButtons->setFixedWidth(88);
  sendButton = NewSpeedButton(composerButtons, "送出", 8, 32, 73, 22);
  leaveButton = new QPushButton(QStringLiteral("離開"), composerButtons);
  leaveButton->setGeometry(8, 59, 73, 22);
  // Enter belongs to the input line, never to a dialog button; Esc is the cancel key.
  leaveButton->setAutoDefault(false);
  composerRow->addWidget(composerButtons);
  right->addWidget(composerPanel);
  root->addWidget(messageSide, 1);

  textColorPanel = new QFrame(this);
  textColorPanel->setAutoFillBackground(true);
  textColorPanel->hide();
  colorDialog = new QColorDialog(this);
  colorDialog->setOption(QColorDialog::DontUseNativeDialog);
  fontDialog = new QFontDialog(this);
  saveDialog = new QFileDialog(this);
  saveDialog->setAcceptMode(QFileDialog::AcceptSave);
  saveDialog->setOption(QFileDialog::DontConfirmOverwrite);
  openDialog = new QFileDialog(this);
  peerHooks_ = std::make_unique<WidgetPeerHooks>(this);
  peerHooks_->noteLine = [this](const QString& text) {
    // Stamped as the server stamps its lines, and kept in the log like every line shown.
    const std::string id =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmss")).toStdString();
    const std::string speaker = Utf8ToBig5(kTransferSpeaker), line = ToBig5(text);
    ::InsertChatLine(messages_, id, speaker, "", "0", "0", line, "");
    messageList->viewport()->update();
    if (chatLog_) chatLog_->Append(id, speaker, line, "");
  };
  if (!session_.peerTransfer) session_.peerTransfer = std::make_shared<peer::TransferState>();
  peer_ = std::make_unique<PeerEndpoint>(*session_.peerTransfer, *peerHooks_, PeerClock(session_));
  peer_->SetMember(session_.member.code);
  peer_->SetSettingsPath(session_.settings().Path());
  peerSocket = peer_->peerSocket;
  if (!peer_->Bind(ReadPeerConfig(session_.settings()))) {
    // Neither sending (the answers come to our port) nor receiving works; the button stays
    // clickable to say why and what to do, and shows at a glance that something is wrong.
    sendFileButton->setIcon(style()->standardIcon(QStyle::SP_MessageBoxWarning));
    sendFileButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    sendFileButton->setToolTip(peer_->UnavailableText());
  }
  blinkTimer = new QTimer(this);
  blinkTimer->setInterval(1000);
  connect(blinkTimer, &QTimer::timeout, this, &RoomWindow::onBlinkTick);

  connect(leaveButton, &QPushButton::clicked, this, &QDialog::reject);
  connect(sendButton, &QToolButton::clicked, this, &RoomWindow::onSendClicked);
  connect(refreshMembersButton, &QToolButton::clicked, this, &RoomWindow::onRefreshMembersClicked);
  connect(sendFileButton, &QToolButton::clicked, this, &RoomWindow::onSendFileClicked);
  connect(memberList, &QAbstractItemView::clicked, this, &RoomWindow::onMemberClicked);
  connect(memberList, &QAbstractItemView::doubleClicked, this, &RoomWindow::onMemberDoubleClicked);
  connect(memberList, &ReportView::rowsChanging, this, &RoomWindow::UpdateMemberCount);
  connect(messageList, &QAbstractItemView::clicked, this, &RoomWindow::onLineClicked);
  connect(messageList, &QAbstractItemView::doubleClicked, this, &RoomWindow::onLineDoubleClicked);
  connect(listFontButton, &QToolButton::clicked, this, &RoomWindow::onListFontClicked);
  connect(clearLinesButton, &QToolButton::clicked, this, &RoomWindow::onClearLinesClicked);
  connect(saveLinesButton, &QToolButton::clicked, this, &RoomWindow::onSaveLinesClicked);
}

void RoomWindow::RestorePreferences() {
  textColorButton = new LabelButton(linePage);
  textColorButton->SetCaption(QStringLiteral("訊息顏色"));
  textColorButton->setFont(DesignFont());
  textColorButton->move(21, 34);
  textColorButton->setEnabled(true);
  textColorButton->setVisible(true);
  connect(textColorButton, &LabelButton::clicked, this, &RoomWindow::onTextColorClicked);

  SendToServer(session_, {"RM", session_.room.id});

  const RoomPrefs prefs =
      ReadRoomPrefs([this](const std::string& key) { return session_.ReadSetting("ROOM", key); });
  session_.emoticonIndex = 0;
  if (prefs.iconType) {
    session_.emoticonIndex = *prefs.iconType;
    ShowEmoticon(session_.emoticonIndex);
  }
  SetTextColor(prefs.textColor.value_or(0));
  if (prefs.music) alertBox->setChecked(*prefs.music);
  resize(prefs.width.value_or(kDesignWidth), prefs.height.value_or(kDesignHeight));
  move(prefs.left.value_or(kDesignLeft), prefs.top.value_or(kDesignTop));
  // Last: here a resize or move would take the maximised state away again; the bounds
  // above become the bounds the window returns to.
  if (prefs.maximised) setWindowState(*prefs.maximised ? Qt::WindowMaximized : Qt::WindowNoState);

  tray_ = new TrayIcon(this);
}

RoomWindow::~RoomWindow() {
  // The dispatcher must not find a window that is going.
  if (session_.windows.room == this) session_.windows.room = nullptr;
  if (notifier_) {
    notifier_->SetBalloon({});
    notifier_->Seen(FromBig5(session_.room.name));  // no window is left for its notice to show
  }
  blinkTimer->stop();
  ClearMessages();
  tray_->Remove();
  // The views' models refer to the row lists, which die before the child widgets.
  delete messageList;
  delete memberList;
}

void RoomWindow::SetTextColor(TColor color) {
  // Kept as given: a stored value outside 24 bits (TEXTCOLOR=-1) goes back as it came.
  textColor_ = color;
  QPalette p = textColorPanel->palette();
  p.setColor(QPalette::Window, ToQColor(color));
  textColorPanel->setPalette(p);
  textColorButton->SetFontColor(color);
}

void RoomWindow::ShowEmoticon(int index) {
  emoticonImage->clear();
  emoticonImage->setPixmap(emoticons.picture(index));  // beyond the list: an empty picture
  emoticonImage->repaint();
}

RoomPrefValues RoomWindow::CurrentPrefs() const {
  RoomPrefValues v;
  v.iconType = session_.emoticonIndex;
  v.textColor = static_cast<int>(TextColor());
  v.music = alertBox->isChecked();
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
  // The input of the page that shows: a hidden one would leave the choice to Qt, which
  // passes the focus on along the tab order to whatever comes next.
  if (composerPages->currentWidget() == codePage)
    codeInput->setFocus();
  else
    lineInput->setFocus();
  StopBlink();  // the member is looking at the lines now
}

bool RoomWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == lineInput && event->type() == QEvent::KeyPress &&
      HandleLineInputKey(static_cast<QKeyEvent*>(event)->key()))
    return true;
  if (watched == emoticonImage && event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    onEmoticonClicked();
    return true;
  }
  if (event->type() == QEvent::Resize) {
    if (watched == linePage)
      lineInput->resize(linePage->width() - lineInput->x() - 8, lineInput->height());
    else if (watched == viewedCode->viewport())
      codeLanguageLabel->move(viewedCode->viewport()->width() - codeLanguageLabel->width() - 2, 2);
    else if (watched == lineViewerBar)
      viewedLineText->resize(lineViewerBar->width() - viewedLineText->x() - 24,
                             viewedLineText->height());
  }
  return SessionWindow::eventFilter(watched, event);
}

Addressee RoomWindow::Me() const {
  Addressee me{session_.member.code, {}};
  for (std::size_t i = 0; i < memberRows_.size(); ++i)
    if (AsciiUpper(memberRows_.cell(i, 0)) == AsciiUpper(session_.member.code))
      me.name = memberRows_.cell(i, 2);
  return me;
}

void RoomWindow::InsertChatLine(const ChatFields& f) {
  ::InsertChatLine(messages_, f[0], f[1], f[2], f[3], f[4], f[5], f[6]);
  // The member's own lines never address them.
  const bool own = AsciiUpper(f[1]) == AsciiUpper(session_.member.code);
  messages_.SetMentions(0, !own && Mentions(f[5], Me()));
  messageList->viewport()->update();
  if (chatLog_ && chatLog_->Append(f[0], f[1], f[5], f[6]) == ChatLog::Result::FailedNow &&
      ChatLog::FirstFailureInProcess()) {
    // Not in the middle of dispatching: the log is off for this room from now on.
    QTimer::singleShot(0, this, [this, failure = chatLog_->failure()] {
      const std::string text = failure + "\n\n此討論室的訊息不再記錄,其他功能不受影響。";
      // A room that waits in the tray gets no box in the member's way.
      if (!isVisible() && tray_ && tray_->icon() && QSystemTrayIcon::isSystemTrayAvailable())
        tray_->icon()->showMessage(QStringLiteral("Natterly"), QString::fromStdString(text),
                                   QSystemTrayIcon::Warning);
      else if (!isVisible() && notifier_)
        notifier_->Notify(QStringLiteral("Natterly"), QString::fromStdString(text), {});
      else if (Services* services = AppServices(session_))
        services->dialogs.ShowMessage(text);
    });
  }
}

void RoomWindow::NoteUnseenLine() {
  const bool mentions = messages_.size() > 0 && messages_.mentions(0);
  if (mentions) unseenMention_ = true;
  if (!blinkTimer->isActive()) blinkTimer->start();
  NotifyNewestLine(mentions);
}

void RoomWindow::NotifyNewestLine(bool mentions) {
  if (!notifier_ || messages_.size() == 0) return;
  const NotifyMode mode = ReadNotifyMode(session_.settings());
  if (mode == NotifyMode::None || (mode == NotifyMode::Mentions && !mentions)) return;
  const std::string& speaker = messages_.rows().cell(0, kMessageSpeaker);
  std::string name = speaker;
  for (std::size_t i = 0; i < memberRows_.size(); ++i)
    if (memberRows_.cell(i, 0) == speaker && !memberRows_.cell(i, 2).empty())
      name = memberRows_.cell(i, 2);
  const QString body = FromBig5(messages_.rows().cell(0, kMessageText)) + QStringLiteral("\n(") +
                       FromBig5(session_.room.name) + QLatin1Char(')');
  notifier_->NotifyFor(FromBig5(session_.room.name), FromBig5(name), body,
                       [room = QPointer<RoomWindow>(this)](const QString& token) {
                         if (!room) return;
                         UseActivationToken(token);
                         ShowWindowAgain(room);
                       });
}

void RoomWindow::onBlinkTick() {
  // The alternate picture tells an unseen line that addresses the member from any other.
  const int alternate = unseenMention_ ? TrayIcon::kMentionPicture : 1;
  tray_->SetImage(TrayIcon::shownPicture() == 0 ? alternate : 0);
}

void RoomWindow::StopBlink() {
  if (notifier_) notifier_->Seen(FromBig5(session_.room.name));
  unseenMention_ = false;
  blinkTimer->stop();  // the tray menu may have stopped it already, on the alternate picture
  if (TrayIcon::shownPicture() != 0) tray_->SetImage(0);
}

void RoomWindow::ClearMessages() { messages_.Clear(); }

void RoomWindow::onLineClicked() {
  const auto row = messages_.rows().selected();
  if (!row) return;
  viewedLineText->setText(FromBig5(messages_.rows().cell(*row, kMessageText)));
  viewedCode->ClearCode();
  codeLanguageLabel->hide();
  lineViewer->show();
  if (messages_.rows().cell(*row, kMessageCodeMark) == "C") {
    QStringList lines;
    for (const std::string& line : CodeLines(messages_.code(*row))) lines << FromBig5(line);
    const QString code = lines.join(QLatin1Char('\n'));
    viewedCode->SetCode(code);
    // Colours come later, from the highlighter's thread; a newer line cuts them short.
    highlighter_.Highlight(code, [this, code](const HighlightedCode& highlighted) {
      if (viewedCode->code() == code) ShowHighlightedCode(highlighted);
    });
  } else {
    highlighter_.Highlight(QString(), [](const HighlightedCode&) {});
  }
}

void RoomWindow::ShowHighlightedCode(const HighlightedCode& highlighted) {
  if (highlighted.language.isEmpty()) return;
  QTextCursor cursor(viewedCode->document());
  for (const CodeRun& run : highlighted.runs) {
    cursor.setPosition(viewedCode->ShownPosition(run.start));
    cursor.setPosition(viewedCode->ShownPosition(run.start + run.length), QTextCursor::KeepAnchor);
    cursor.setCharFormat(CodeFormat(run.cls));
  }
  codeLanguageLabel->setText(highlighted.language);
  codeLanguageLabel->adjustSize();
  codeLanguageLabel->move(viewedCode->viewport()->width() - codeLanguageLabel->width() - 2, 2);
  codeLanguageLabel->show();
}

void RoomWindow::onLineDoubleClicked() {
  const auto row = messages_.rows().selected();
  if (!row) return;
  const QString speaker = FromBig5(messages_.rows().cell(*row, kMessageSpeaker));
  const QString text = FromBig5(messages_.rows().cell(*row, kMessageText));
  lineInput->setText(speaker + QLatin1Char(':') + text);
  lineInput->setFocus();
  lineInput->setSelection(static_cast<int>(speaker.size()) + 1, static_cast<int>(text.size()));
}

void RoomWindow::onListFontClicked() {
  fontDialog->setCurrentFont(messageList->font());
  if (fontDialog->exec() != QDialog::Accepted || ended()) return;
  ApplyListFont(fontDialog->selectedFont());
}

void RoomWindow::ApplyListFont(const QFont& font) {
  messageList->setFont(font);
  QCoreApplication::processEvents();
  listView2Checkboxes_ = !listView2Checkboxes_;
  const QFontMetrics fm(messageList->font());
  const int samples[4] = {
      fm.horizontalAdvance(QStringLiteral("發言時間  ")),
      fm.horizontalAdvance(QStringLiteral("發言會員名稱代號")),  // eight double-byte characters
      fm.horizontalAdvance(QStringLiteral("附 ")),
      40 * fm.horizontalAdvance(QStringLiteral("附")),
  };
  for (int i = 0; i < 4; ++i)
    messageList->header()->resizeSection(i, std::max(samples[i], kMessageColumnMin[i]));
}

void RoomWindow::onClearLinesClicked() { ClearMessages(); }

void RoomWindow::onSaveLinesClicked() {
  if (saveDialog->exec() != QDialog::Accepted || ended() || saveDialog->selectedFiles().isEmpty())
    return;
  SaveTranscript(saveDialog->selectedFiles().first().toStdString());
}

void RoomWindow::SaveTranscript(const std::string& path) {
  std::string error;
  if (!WriteTextFile(path, BuildTranscript(messages_), error)) {
    if (Services* services = AppServices(session_)) services->dialogs.ShowError(error);
  }
}

// ---- Composer ----

bool RoomWindow::HandleLineInputKey(int key) {
  if (key == Qt::Key_Return || key == Qt::Key_Enter) {
    onSendClicked();
    return true;
  }
  if (key == Qt::Key_Escape) {
    leaveButton->click();  // the window's cancel key, not a key of the input line
    return true;
  }
  return false;
}

void RoomWindow::onSendClicked() {
  if (lineInput->text().isEmpty()) return;
  ChatLineDraft draft;
  draft.userId = session_.member.code;
  draft.roomId = session_.room.id;
  draft.textColor = TextColor();
  draft.emoticon = session_.emoticonIndex;
  draft.text = ToBig5(lineInput->text());
  draft.code = JoinCodeLines(ToBig5(codeInput->toPlainText()));
  const std::optional<std::string> line = BuildChatLine(draft);
  if (!line) return;  // nothing left to say once the control bytes are out
  if (ServerLink* link = session_.link()) link->Send(*line);
  lineInput->clear();
  codeInput->clear();
  composerPages->setCurrentWidget(linePage);
  lineViewer->hide();
  session_.idle.Reset();
}

void RoomWindow::onTextColorClicked() {
  colorDialog->setCurrentColor(ToQColor(TextColor()));
  if (colorDialog->exec() != QDialog::Accepted || ended()) return;
  SetTextColor(FromQColor(colorDialog->selectedColor()));
}

void RoomWindow::onEmoticonClicked() {
  const QPoint at = QCursor::pos();
  // The picker only tells which picture was chosen; the lines sent from now on carry it.
  ShowEmoticonPicker(session_.windows.emoticonPicker, at.x(), at.y(), this, [this](int index) {
    session_.emoticonIndex = index;
    ShowEmoticon(index);
  });
}

// ---- Member panel ----

void RoomWindow::onRefreshMembersClicked() { SendToServer(session_, {"RM", session_.room.id}); }

void RoomWindow::onMemberClicked() {
  const auto row = memberRows_.selected();
  if (!row) return;
  lineInput->setText(FromBig5(memberRows_.cell(*row, 0)) + QLatin1Char(':'));
  lineInput->setFocus();
  lineInput->deselect();
  lineInput->end(false);
}

void RoomWindow::onMemberDoubleClicked() {
  if (memberRows_.selected()) onSendFileClicked();
}

void RoomWindow::UpdateMemberCount() {
  memberCountLabel->setText(QStringLiteral("總人數:") + QString::number(memberRows_.size()));
  memberCountLabel->adjustSize();
}

void RoomWindow::onSendFileClicked() {
  if (!peer_->bound()) {
    if (Services* services = AppServices(session_))
      services->dialogs.ShowMessage(peer_->UnavailableText().toStdString());
    return;
  }
  const auto row = memberRows_.selected();
  if (!row) {
    if (Services* services = AppServices(session_)) services->dialogs.ShowMessage(kChooseMember);
    return;
  }
  const std::string& address = memberRows_.cell(*row, kMemberAddressCell);
  if (address.empty()) return;
  peer_->SendFileToPeer(address);
}
