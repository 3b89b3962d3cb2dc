#include "room/room_window.h"

#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QShowEvent>
#include <QStyle>
#include <QVBoxLayout>

#include "session/session_values.h"
#include "session/settings.h"
#include "net/server_link.h"
#include "app/window_registry.h"
#include "net/codec.h"
#include "platform/collation.h"
#include "platform/qt_text.h"
#include "room/composer.h"
#include "room/peer_state.h"
#include "room/room_looks.h"
#include "ui/emoticon_picker.h"

namespace {

const char* const kLeaveQuestion = "當您離開本討論室,所有的訊息將會被清除,確定離開嗎?";
const char* const kChooseMember = "請先選擇一位會員傳送檔案";
const char* const kLeaveWhileSending = "檔案正在傳送中,離開本討論室會中斷傳送,確定要離開嗎?";
constexpr std::size_t kMemberAddressCell = 5;

// Design bounds of the window.
constexpr int kDesignLeft = 42, kDesignTop = 61, kDesignWidth = 760, kDesignHeight = 527;
// Design minimum widths of the four shown message columns; they never change.
constexpr int kMessageColumnMin[4] = {80, 80, 22, 500};

QFont DesignFont() {
  // 細明體 at 12 pixels; AR PL UMing is the Ming face installed here.
  QFont f(QStringLiteral("AR PL UMing TW"));
  f.setPixelSize(12);
  return f;
}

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

Services* AppServices() { return serverLink ? &serverLink->services() : nullptr; }

void SendToServer(const ComType& fields) {
  if (serverLink) serverLink->Send(JoinOutbound(fields));
}

// The waits of a transfer run on the data module's clock; without one (a window made on its
// own) on the real one.
Clock& PeerClock() {
  static SystemClock clock;
  return serverLink ? serverLink->services().clock : clock;
}

}  // namespace

RoomWindow::RoomWindow(QWidget* parent) : SessionWindow(parent), ImageList1(EmoticonList::Shared()) {
  setFont(DesignFont());
  setWindowTitle(QStringLiteral("Entering..."));
  BuildLayout();
  FormCreate();
}

void RoomWindow::BuildLayout() {
  memberRows_.SetCompare(LocaleOrder());  // the same order as the lobby's member list
  auto* root = new QHBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);

  // Members on the left.
  Panel8 = NewPanel(this);
  Panel8->setFixedWidth(169);
  auto* left = new QVBoxLayout(Panel8);
  left->setContentsMargins(0, 0, 0, 0);
  left->setSpacing(0);
  ListView1 = new ScrollingListView(Panel8);
  ListView1->SetRows(memberRows_, {{QStringLiteral("會員代號"), 78},
                                   {QStringLiteral("MemberId"), 0, true},
                                   {QStringLiteral("姓名"), 48},
                                   {QStringLiteral("Room"), 0, true},
                                   {QStringLiteral("績分"), 36},
                                   {QStringLiteral("ip"), 0, true}});
  left->addWidget(ListView1, 1);
  Panel9 = NewPanel(Panel8);
  Panel9->setFixedHeight(91);
  Label4 = new QLabel(QStringLiteral("總人數:"), Panel9);
  Label4->move(32, 8);
  SpeedButton2 = NewSpeedButton(Panel9, "更新名單", 24, 24, 117, 25);
  SpeedButton6 = NewSpeedButton(Panel9, "傳送檔案", 24, 56, 117, 25);
  Image1 = new QLabel(Panel9);
  Image1->setPixmap(MemberListBackground());
  Image1->hide();
  ApplyMemberListLook(*ListView1, Image1->pixmap());
  left->addWidget(Panel9);
  root->addWidget(Panel8);

  // Messages, the viewer and the composer on the right.
  Panel1 = NewPanel(this);
  auto* right = new QVBoxLayout(Panel1);
  right->setContentsMargins(0, 0, 0, 0);
  right->setSpacing(0);
  ListView2 = new ScrollingListView(Panel1);
  ListView2->SetRows(messages_.rows(), MessageListColumns());
  for (int i = 0; i < 4; ++i) ListView2->header()->setSectionResizeMode(i, QHeaderView::Fixed);
  right->addWidget(ListView2, 1);

  Panel4 = NewPanel(Panel1);
  Panel4->setFixedHeight(177);
  auto* viewer = new QVBoxLayout(Panel4);
  viewer->setContentsMargins(0, 0, 0, 0);
  viewer->setSpacing(0);
  Panel5 = new QFrame(Panel4);
  Panel5->setFixedHeight(28);
  Label1 = new QLabel(QStringLiteral("訊息內容"), Panel5);
  Label1->move(8, 8);
  Edit2 = new QLineEdit(Panel5);
  Edit2->setReadOnly(true);
  Edit2->setGeometry(62, 4, 400, 20);
  Panel5->installEventFilter(this);
  viewer->addWidget(Panel5);
  Memo2 = new QPlainTextEdit(Panel4);
  Memo2->setReadOnly(true);
  Memo2->setLineWrapMode(QPlainTextEdit::NoWrap);
  Memo2->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  viewer->addWidget(Memo2, 1);
  Panel4->hide();
  right->addWidget(Panel4);

  Panel2 = NewPanel(Panel1);
  Panel2->setFixedHeight(112);
  auto* composer = new QHBoxLayout(Panel2);
  composer->setContentsMargins(0, 0, 0, 0);
  composer->setSpacing(0);
  PageControl1 = new QTabWidget(Panel2);
  TabSheet1 = new QWidget;
  TabSheet2 = new QWidget;
  PageControl1->addTab(TabSheet1, QStringLiteral(" 訊息"));
  PageControl1->addTab(TabSheet2, QStringLiteral("附加程式碼"));
  PageControl1->setCurrentIndex(0);
  Image3 = new QLabel(TabSheet1);
  Image3->setGeometry(4, 8, 16, 16);
  Image3->setToolTip(QStringLiteral("按此更換表情圖案!"));
  Image3->setPixmap(ImageList1.picture(0));
  Image3->setCursor(Qt::PointingHandCursor);
  Image3->installEventFilter(this);
  Edit1 = new QLineEdit(TabSheet1);
  Edit1->setGeometry(24, 8, 497, 20);
  Edit1->installEventFilter(this);
  CheckBox1 = new QCheckBox(QStringLiteral("音樂通知來訊"), TabSheet1);
  CheckBox1->move(200, 32);
  CheckBox1->setChecked(true);
  SpeedButton3 = NewSpeedButton(TabSheet1, "訊息字體大小", 16, 56, 81, 22);
  SpeedButton4 = NewSpeedButton(TabSheet1, "清除所有訊息", 104, 56, 81, 22);
  SpeedButton5 = NewSpeedButton(TabSheet1, "儲存所有訊息", 192, 56, 81, 22);
  Image2 = new QLabel(TabSheet1);
  Image2->setPixmap(MessageListBackground());
  Image2->hide();
  ApplyMessageListLook(*ListView2, Image2->pixmap(), [this](std::size_t row) {
    return row < messages_.size() ? messages_.imageIndex(row) : -1;
  });
  TabSheet1->installEventFilter(this);
  auto* codePage = new QVBoxLayout(TabSheet2);
  codePage->setContentsMargins(0, 0, 0, 0);
  Memo1 = new QPlainTextEdit(TabSheet2);
  Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  codePage->addWidget(Memo1);
  composer->addWidget(PageControl1, 1);
  Panel3 = new QFrame(Panel2);
  Panel3->setFixedWidth(88);
  SpeedButton1 = NewSpeedButton(Panel3, "送出", 8, 32, 73, 22);
  BitBtn2 = new QPushButton(QStringLiteral("離開"), Panel3);
  BitBtn2->setGeometry(8, 59, 73, 22);
  // Enter belongs to the input line, never to a dialog button; Esc is the cancel key.
  BitBtn2->setAutoDefault(false);
  composer->addWidget(Panel3);
  right->addWidget(Panel2);
  root->addWidget(Panel1, 1);

  Panel6 = new QFrame(this);
  Panel6->setAutoFillBackground(true);
  Panel6->hide();
  ColorDialog1 = new QColorDialog(this);
  ColorDialog1->setOption(QColorDialog::DontUseNativeDialog);
  FontDialog1 = new QFontDialog(this);
  SaveDialog1 = new QFileDialog(this);
  SaveDialog1->setAcceptMode(QFileDialog::AcceptSave);
  SaveDialog1->setOption(QFileDialog::DontConfirmOverwrite);
  OpenDialog1 = new QFileDialog(this);
  peerHooks_ = std::make_unique<WidgetPeerHooks>(this);
  peer_ = std::make_unique<PeerEndpoint>(PeerTransfer, *peerHooks_, PeerClock());
  NMUDP1 = peer_->NMUDP1;
  if (!peer_->Bind(ReadPeerConfig())) {
    // Neither sending (the answers come to our port) nor receiving works; the button stays
    // clickable to say why and what to do, and shows at a glance that something is wrong.
    SpeedButton6->setIcon(style()->standardIcon(QStyle::SP_MessageBoxWarning));
    SpeedButton6->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    SpeedButton6->setToolTip(peer_->UnavailableText());
  }
  Timer1 = new QTimer(this);
  Timer1->setInterval(1000);
  connect(Timer1, &QTimer::timeout, this, &RoomWindow::Timer1Timer);

  connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);
  connect(SpeedButton1, &QToolButton::clicked, this, &RoomWindow::SpeedButton1Click);
  connect(SpeedButton2, &QToolButton::clicked, this, &RoomWindow::SpeedButton2Click);
  connect(SpeedButton6, &QToolButton::clicked, this, &RoomWindow::SpeedButton6Click);
  connect(ListView1, &QAbstractItemView::clicked, this, &RoomWindow::ListView1Click);
  connect(ListView1, &QAbstractItemView::doubleClicked, this, &RoomWindow::ListView1DblClick);
  connect(ListView1, &ReportView::rowsChanging, this, &RoomWindow::ListView1Changing);
  connect(ListView2, &QAbstractItemView::clicked, this, &RoomWindow::ListView2Click);
  connect(ListView2, &QAbstractItemView::doubleClicked, this, &RoomWindow::ListView2DblClick);
  connect(SpeedButton3, &QToolButton::clicked, this, &RoomWindow::SpeedButton3Click);
  connect(SpeedButton4, &QToolButton::clicked, this, &RoomWindow::SpeedButton4Click);
  connect(SpeedButton5, &QToolButton::clicked, this, &RoomWindow::SpeedButton5Click);
}

void RoomWindow::FormCreate() {
  TextColorButton = new LabelButton(TabSheet1);
  TextColorButton->SetCaption(QStringLiteral("訊息顏色"));
  TextColorButton->setFont(DesignFont());
  TextColorButton->move(21, 34);
  TextColorButton->setEnabled(true);
  TextColorButton->setVisible(true);
  connect(TextColorButton, &LabelButton::clicked, this, &RoomWindow::Panel6Click);

  SendToServer({"RM", CurrentRoomId});

  const RoomPrefs prefs =
      ReadRoomPrefs([](const std::string& key) { return ReadSetting("ROOM", key); });
  EmoticonIndex = 0;
  if (prefs.iconType) {
    EmoticonIndex = *prefs.iconType;
    ShowEmoticon(EmoticonIndex);
  }
  SetTextColor(prefs.textColor.value_or(0));
  if (prefs.music) CheckBox1->setChecked(*prefs.music);
  resize(prefs.width.value_or(kDesignWidth), prefs.height.value_or(kDesignHeight));
  move(prefs.left.value_or(kDesignLeft), prefs.top.value_or(kDesignTop));
  // Last: here a resize or move would take the maximised state away again; the bounds
  // above become the bounds the window returns to.
  if (prefs.maximised) setWindowState(*prefs.maximised ? Qt::WindowMaximized : Qt::WindowNoState);

  tray_ = new TrayIcon(this);
}

RoomWindow::~RoomWindow() {
  // The dispatcher runs while pending messages are let run below: it must not find us.
  if (currentRoomWindow == this) currentRoomWindow = nullptr;
  Timer1->stop();
  ClearListView2();
  tray_->Remove();
  QCoreApplication::processEvents();
}

void RoomWindow::SetTextColor(TColor color) {
  // Kept as given: a stored value outside 24 bits (TEXTCOLOR=-1) goes back as it came.
  textColor_ = color;
  QPalette p = Panel6->palette();
  p.setColor(QPalette::Window, ToQColor(color));
  Panel6->setPalette(p);
  TextColorButton->SetFontColor(color);
}

void RoomWindow::ShowEmoticon(int index) {
  Image3->clear();
  Image3->setPixmap(ImageList1.picture(index));  // beyond the list: an empty picture
  Image3->repaint();
}

RoomPrefValues RoomWindow::CurrentPrefs() const {
  RoomPrefValues v;
  v.iconType = EmoticonIndex;
  v.textColor = static_cast<int>(TextColor());
  v.music = CheckBox1->isChecked();
  v.maximised = isMaximized();
  v.left = x();
  v.top = y();
  v.width = width();
  v.height = height();
  return v;
}

bool RoomWindow::FormCloseQuery(int) {
  // The picker goes whatever the answer; a new one is made on the next click.
  if (currentEmoticonPicker) {
    DestroyEmoticonPicker();
    QCoreApplication::processEvents();
  }
  if (LinkDown) return true;
  Services* services = AppServices();
  if (!services) return false;
  // The send goes on while these questions are open; it stops once the member has gone.
  if (peer_->sending() && !services->dialogs.Confirm(kLeaveWhileSending)) return LinkDown;
  if (LinkDown) return true;
  if (!services->dialogs.Confirm(kLeaveQuestion)) {
    // The link may have gone down while the question was open; its close request was
    // taken for this one. The lost link wins: the window goes as on any disconnect.
    return LinkDown;
  }
  WriteRoomPrefs(CurrentPrefs(), [](const std::string& key, const std::string& value) {
    WriteSetting("ROOM", key, value);
  });
  return true;
}

void RoomWindow::FormClose() {
  peer_->StopSending();
  SendToServer({"RO"});
  tray_->Remove();
}

void RoomWindow::showEvent(QShowEvent* event) {
  SessionWindow::showEvent(event);
  // Only when the member sees the window again: not for the show events that minimising
  // and hiding in the tray bring along.
  if (!isMinimized()) FormShow();
}

void RoomWindow::FormShow() {
  peer_->WindowShown();
  StopBlink();
}

void RoomWindow::changeEvent(QEvent* event) {
  SessionWindow::changeEvent(event);
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) FormActivate();
}

void RoomWindow::FormActivate() {
  Edit1->setFocus();
  StopBlink();  // the member is looking at the lines now
}

bool RoomWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Edit1 && event->type() == QEvent::KeyPress &&
      Edit1KeyPress(static_cast<QKeyEvent*>(event)->key()))
    return true;
  if (watched == Image3 && event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    Image3Click();
    return true;
  }
  if (event->type() == QEvent::Resize) {
    if (watched == TabSheet1)
      Edit1->resize(TabSheet1->width() - Edit1->x() - 8, Edit1->height());
    else if (watched == Panel5)
      Edit2->resize(Panel5->width() - Edit2->x() - 24, Edit2->height());
  }
  return SessionWindow::eventFilter(watched, event);
}

void RoomWindow::InsertChatLine(const ChatFields& f) {
  ::InsertChatLine(messages_, f[0], f[1], f[2], f[3], f[4], f[5], f[6]);
  ListView2->viewport()->update();
}

void RoomWindow::NoteUnseenLine() {
  if (!Timer1->isActive()) Timer1->start();
}

void RoomWindow::Timer1Timer() {
  if (serverLink) tray_->SetImage(1 - serverLink->ImageList2Tag);
}

void RoomWindow::StopBlink() {
  Timer1->stop();  // the tray menu may have stopped it already, on the alternate picture
  if (serverLink && serverLink->ImageList2Tag != 0) tray_->SetImage(0);
}

void RoomWindow::ClearListView2() { messages_.Clear(); }

void RoomWindow::ListView2Click() {
  const auto row = messages_.rows().selected();
  if (!row) return;
  Edit2->setText(FromBig5(messages_.rows().cell(*row, kMessageText)));
  Memo2->clear();
  Panel4->show();
  if (messages_.rows().cell(*row, kMessageCodeMark) == "C") {
    QStringList lines;
    for (const std::string& line : CodeLines(messages_.code(*row))) lines << FromBig5(line);
    Memo2->setPlainText(lines.join(QLatin1Char('\n')));
  }
}

void RoomWindow::ListView2DblClick() {
  const auto row = messages_.rows().selected();
  if (!row) return;
  const QString speaker = FromBig5(messages_.rows().cell(*row, kMessageSpeaker));
  const QString text = FromBig5(messages_.rows().cell(*row, kMessageText));
  Edit1->setText(speaker + QLatin1Char(':') + text);
  Edit1->setFocus();
  Edit1->setSelection(static_cast<int>(speaker.size()) + 1, static_cast<int>(text.size()));
}

void RoomWindow::SpeedButton3Click() {
  FontDialog1->setCurrentFont(ListView2->font());
  if (FontDialog1->exec() != QDialog::Accepted) return;
  ApplyListFont(FontDialog1->selectedFont());
}

void RoomWindow::ApplyListFont(const QFont& font) {
  ListView2->setFont(font);
  QCoreApplication::processEvents();
  listView2Checkboxes_ = !listView2Checkboxes_;
  const QFontMetrics fm(ListView2->font());
  const int samples[4] = {
      fm.horizontalAdvance(QStringLiteral("發言時間  ")),
      fm.horizontalAdvance(QStringLiteral("發言會員名稱代號")),  // eight double-byte characters
      fm.horizontalAdvance(QStringLiteral("附 ")),
      40 * fm.horizontalAdvance(QStringLiteral("附")),
  };
  for (int i = 0; i < 4; ++i)
    ListView2->header()->resizeSection(i, std::max(samples[i], kMessageColumnMin[i]));
}

void RoomWindow::SpeedButton4Click() { ClearListView2(); }

void RoomWindow::SpeedButton5Click() {
  if (SaveDialog1->exec() != QDialog::Accepted || SaveDialog1->selectedFiles().isEmpty()) return;
  SaveTranscript(SaveDialog1->selectedFiles().first().toStdString());
}

void RoomWindow::SaveTranscript(const std::string& path) {
  std::string error;
  if (!WriteTextFile(path, BuildTranscript(messages_), error)) {
    if (Services* services = AppServices()) services->dialogs.ShowError(error);
  }
}

// ---- Composer ----

bool RoomWindow::Edit1KeyPress(int key) {
  if (key == Qt::Key_Return || key == Qt::Key_Enter) {
    SpeedButton1Click();
    return true;
  }
  if (key == Qt::Key_Escape) {
    BitBtn2->click();  // the window's cancel key, not a key of the input line
    return true;
  }
  return false;
}

void RoomWindow::SpeedButton1Click() {
  if (Edit1->text().isEmpty()) return;
  ChatLineDraft draft;
  draft.userId = UserId;
  draft.roomId = CurrentRoomId;
  draft.textColor = TextColor();
  draft.emoticon = EmoticonIndex;
  draft.text = ToBig5(Edit1->text());
  draft.code = JoinCodeLines(ToBig5(Memo1->toPlainText()));
  const std::optional<std::string> line = BuildChatLine(draft);
  if (!line) return;  // nothing left to say once the control bytes are out
  if (serverLink) serverLink->Send(*line);
  Edit1->clear();
  Memo1->clear();
  PageControl1->setCurrentWidget(TabSheet1);
  Panel4->hide();
  IdleTicks = 0;
}

void RoomWindow::Panel6Click() {
  ColorDialog1->setCurrentColor(ToQColor(TextColor()));
  if (ColorDialog1->exec() != QDialog::Accepted) return;
  SetTextColor(FromQColor(ColorDialog1->selectedColor()));
}

void RoomWindow::Image3Click() {
  const QPoint at = QCursor::pos();
  ShowEmoticonPicker(at.x(), at.y(), this, [this](int index) { ShowEmoticon(index); });
}

// ---- Member panel ----

void RoomWindow::SpeedButton2Click() { SendToServer({"RM", CurrentRoomId}); }

void RoomWindow::ListView1Click() {
  const auto row = memberRows_.selected();
  if (!row) return;
  Edit1->setText(FromBig5(memberRows_.cell(*row, 0)) + QLatin1Char(':'));
  Edit1->setFocus();
  Edit1->deselect();
  Edit1->end(false);
}

void RoomWindow::ListView1DblClick() {
  if (memberRows_.selected()) SpeedButton6Click();
}

void RoomWindow::ListView1Changing() {
  Label4->setText(QStringLiteral("總人數:") + QString::number(memberRows_.size()));
  Label4->adjustSize();
}

void RoomWindow::SpeedButton6Click() {
  if (!peer_->bound()) {
    if (Services* services = AppServices())
      services->dialogs.ShowMessage(peer_->UnavailableText().toStdString());
    return;
  }
  const auto row = memberRows_.selected();
  if (!row) {
    if (Services* services = AppServices()) services->dialogs.ShowMessage(kChooseMember);
    return;
  }
  const std::string& address = memberRows_.cell(*row, kMemberAddressCell);
  if (address.empty()) return;
  peer_->SendFileToPeer(address);
}
