#include "room/peer_endpoint.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

#include "app/session.h"
#include "app/settings.h"
#include "platform/big5.h"

namespace {

QString Utf8(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
QString Utf8(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

// ---- Window hooks ----

void WidgetPeerHooks::SetTitle(const QString& title) {
  if (window_) window_->setWindowTitle(title);
}

std::optional<QString> WidgetPeerHooks::ChooseFileToSend(const QString& dialogTitle) {
  QString path = QFileDialog::getOpenFileName(window_, dialogTitle);
  if (path.isEmpty()) return std::nullopt;
  return path;
}

std::optional<QString> WidgetPeerHooks::ChooseSavePath(const QString& dialogTitle,
                                                       const QString& suggestedName) {
  QString path = QFileDialog::getSaveFileName(window_, dialogTitle, suggestedName, QString(),
                                              nullptr, QFileDialog::DontConfirmOverwrite);
  if (path.isEmpty()) return std::nullopt;
  return path;
}

void WidgetPeerHooks::ReportError(const QString& text) {
  QMessageBox::critical(window_, QStringLiteral("Natterly"), text);
}

// ---- Settings ----

PeerConfig ReadPeerConfig() {
  PeerConfig c;
  c.bindAddress = QString::fromStdString(ReadSetting("NATTERLY", "PEERBIND")).trimmed();
  bool ok = false;
  const uint port = QString::fromStdString(ReadSetting("NATTERLY", "PEERPORT")).trimmed().toUInt(&ok);
  if (ok && port >= 1 && port <= 65535) c.port = static_cast<quint16>(port);
  return c;
}

QString DottedAddress(const QHostAddress& address) {
  bool v4 = false;
  const quint32 ip = address.toIPv4Address(&v4);
  return v4 ? QHostAddress(ip).toString() : address.toString();
}

// ---- Endpoint ----

PeerEndpoint::PeerEndpoint(peer::TransferState& state, PeerWindowHooks& hooks, Clock& clock,
                           Pump& pump, QObject* parent)
    : QObject(parent),
      NMUDP1(new QUdpSocket(this)),
      s_(state),
      hooks_(hooks),
      clock_(clock),
      pump_(pump),
      receiver_(state, *this),
      buffer_(65536) {
  titleFlush_.setSingleShot(true);
  connect(&titleFlush_, &QTimer::timeout, this, &PeerEndpoint::FlushTitle);
}

PeerEndpoint::~PeerEndpoint() { receiver_.CloseReceiveFile(); }

bool PeerEndpoint::Bind(const PeerConfig& config) {
  port_ = config.port;
  QHostAddress address(QHostAddress::AnyIPv4);
  if (!config.bindAddress.isEmpty()) address = QHostAddress(config.bindAddress);
  if (address.isNull()) {
    bindError_ = QStringLiteral("無法接收檔案:接收位址 %1 不是有效的位址").arg(config.bindAddress);
    return bound_ = false;
  }
  // Not shared: a second listener on the same port would silently take half the datagrams.
  if (!NMUDP1->bind(address, port_, QAbstractSocket::DontShareAddress)) {
    bindError_ = QStringLiteral("無法接收檔案:UDP 連接埠 %1 無法使用(%2)")
                     .arg(port_)
                     .arg(NMUDP1->errorString());
    return bound_ = false;
  }
  connect(NMUDP1, &QUdpSocket::readyRead, this, &PeerEndpoint::NMUDP1DataReceived,
          Qt::UniqueConnection);
  bindError_.clear();
  return bound_ = true;
}

void PeerEndpoint::NMUDP1DataReceived() {
  // One datagram per readyRead: the socket raises it again while more are waiting, and a
  // look for more after each read would cost a system call per block.
  for (;;) {
    dialogRan_ = false;
    QHostAddress from;
    const qint64 n = NMUDP1->readDatagram(buffer_.data(), static_cast<qint64>(buffer_.size()), &from);
    if (n < 0) return;
    ++datagramsRead_;
    // Longer than the receive buffer: no sender of this protocol makes one.
    if (static_cast<std::size_t>(n) > peer::kReceiveBufferBytes) continue;
    if (from != lastFrom_) {
      lastFrom_ = from;
      lastFromText_ = DottedAddress(from).toStdString();
    }
    receiver_.OnDatagram(std::string_view(buffer_.data(), static_cast<std::size_t>(n)),
                         lastFromText_);
    // A dialog's own loop ran inside this handler; readyRead is not raised again from
    // within it, so what arrived meanwhile is read here.
    if (!dialogRan_ || !NMUDP1->hasPendingDatagrams()) return;
  }
}

void PeerEndpoint::SendFileToPeer(const std::string& address) {
  if (sending_) {
    // Both sends would wait on the one answer slot.
    hooks_.ReportError(QStringLiteral("已有檔案正在傳送,請等它結束"));
    return;
  }
  if (!bound_) {
    hooks_.ReportError(bindError_);
    return;
  }
  std::optional<QString> path = hooks_.ChooseFileToSend(Utf8(peer::kOpenDialogTitle));
  if (!path) return;
  const QFileInfo info(*path);
  std::int64_t size = 0;
  std::string error;
  std::unique_ptr<peer::StdFileSource> file;
  if (!info.isFile())
    error = "不是檔案";
  else
    file = peer::StdFileSource::Open(QFile::encodeName(*path).toStdString(), size, error);
  if (!file) {
    hooks_.ReportError(QStringLiteral("無法開啟檔案 %1:%2").arg(*path, Utf8(error)));
    return;
  }
  if (size > peer::kLargestOffer) {
    hooks_.ReportError(Utf8(peer::kTooLargeText));
    return;
  }

  QString to = QString::fromStdString(Big5ToUtf8(address)).trimmed();
  const QHostAddress parsed(to);
  if (!parsed.isNull()) to = DottedAddress(parsed);
  peer::PeerSender sender(s_, *this, clock_, *file, to.toStdString(), UserId,
                          Utf8ToBig5(info.fileName().toStdString()),
                          static_cast<std::int32_t>(size));
  sending_ = true;
  peer::RunSend(sender, pump_);
  sending_ = false;
}

// ---- Hosts ----

void PeerEndpoint::SetTitle(const std::string& utf8, bool progress) {
  const bool due = !progress || titleInterval_.count() <= 0 || !titleClock_.isValid() ||
                   titleClock_.elapsed() >= titleInterval_.count();
  if (due) {
    titleFlush_.stop();
    pendingTitle_.clear();
    ShowTitle(Utf8(utf8));
    return;
  }
  // Shown when the interval is over, unless a newer title comes first.
  pendingTitle_ = utf8;
  if (!titleFlush_.isActive())
    titleFlush_.start(std::max<qint64>(1, titleInterval_.count() - titleClock_.elapsed()));
}

void PeerEndpoint::FlushTitle() {
  if (pendingTitle_.empty()) return;
  const QString title = Utf8(pendingTitle_);
  pendingTitle_.clear();
  ShowTitle(title);
}

void PeerEndpoint::ShowTitle(const QString& title) {
  titleClock_.start();
  ++titlesShown_;
  hooks_.SetTitle(title);
}

bool PeerEndpoint::WriteTo(const std::string& to, const std::string& datagram, QString& error) {
  if (to != lastToText_) {
    lastToText_ = to;
    lastTo_ = QHostAddress(QString::fromStdString(to));
  }
  const QHostAddress& address = lastTo_;
  if (address.isNull()) {
    error = QStringLiteral("無法傳送到 %1:不是有效的位址").arg(Utf8(to));
    return false;
  }
  if (NMUDP1->writeDatagram(datagram.data(), static_cast<qint64>(datagram.size()), address,
                            port_) < 0) {
    error = QStringLiteral("無法傳送到 %1:%2").arg(Utf8(to), NMUDP1->errorString());
    return false;
  }
  return true;
}

void PeerEndpoint::Answer(const std::string& to, const std::string& datagram) {
  QString error;
  // An answer that cannot go out leaves the sender to its own wait; nothing to show here.
  WriteTo(to, datagram, error);
}

bool PeerEndpoint::Send(const std::string& to, const std::string& datagram) {
  QString error;
  if (WriteTo(to, datagram, error)) return true;
  hooks_.ReportError(error);
  return false;
}

std::optional<std::string> PeerEndpoint::AskSavePath(const std::string& suggestedName) {
  dialogRan_ = true;
  std::optional<QString> path = hooks_.ChooseSavePath(Utf8(peer::kSaveDialogTitle), Utf8(suggestedName));
  if (!path) return std::nullopt;
  return QFile::encodeName(*path).toStdString();
}

std::unique_ptr<peer::FileSink> PeerEndpoint::CreateFile(const std::string& path,
                                                         std::string& error) {
  return peer::StdFileSink::Create(path, error);
}

void PeerEndpoint::ReportError(const std::string& utf8) {
  dialogRan_ = true;
  hooks_.ReportError(Utf8(utf8));
}
