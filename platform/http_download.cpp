/*
 * Downloads one URL at a time through its own QNetworkAccessManager with no proxy, either into the
 * file named by body or into memory. Get resets the per-request state and starts the reply.
 * ReplyReadyRead stores each block and reports progress. ReplyFinished emits one outcome signal.
 * Write failures and the memory cap set writeError_ or tooLarge_ and abort the reply, so
 * ReplyFinished reports them first.
 */
#include "platform/http_download.h"

#include <QFile>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

HttpDownload::HttpDownload(QObject* parent) : QObject(parent) {
  manager_.setProxy(QNetworkProxy::NoProxy);
}

HttpDownload::~HttpDownload() { Abort(); }

void HttpDownload::Abort() {
  // reply_ is cleared before the reply is disconnected and aborted, so nothing reached during the
  // abort treats it as the running request; deleteLater keeps it alive until control returns to
  // the event loop.
  if (reply_) {
    QNetworkReply* reply = reply_;
    reply_ = nullptr;
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
  }
  // Deleting the QFile closes it; a partly written file stays on disk.
  delete file_;
  file_ = nullptr;
}

void HttpDownload::Get(const QString& url) {
  Abort();
  memory_.clear();
  received_ = 0;
  writeError_.clear();
  tooLarge_ = false;

  // The file is opened before any request, so an unwritable path emits Error before Get returns.
  if (!body.isEmpty()) {
    file_ = new QFile(body);
    if (!file_->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
      QString text = QStringLiteral("Cannot write %1: %2").arg(body, file_->errorString());
      delete file_;
      file_ = nullptr;
      emit Error(text);
      return;
    }
  }

  QNetworkRequest request{QUrl(url)};
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::NoLessSafeRedirectPolicy);
  // The announced length must count the bytes we store, so no transfer compression.
  request.setRawHeader("Accept-Encoding", "identity");
  request.setTransferTimeout(timeoutMs_);
  reply_ = manager_.get(request);
  connect(reply_, &QNetworkReply::readyRead, this, &HttpDownload::ReplyReadyRead);
  connect(reply_, &QNetworkReply::finished, this, &HttpDownload::ReplyFinished);
}

bool HttpDownload::StatusIsSuccess() const {
  int status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  return status >= 200 && status < 300;
}

void HttpDownload::ReplyReadyRead() {
  if (!reply_) return;
  // Read even when discarded, so the reply's buffer does not fill up.
  QByteArray block = reply_->readAll();
  // An error page is not the body we asked for: nothing of it is stored or reported.
  if (!StatusIsSuccess() || !writeError_.isEmpty() || tooLarge_) return;
  if (file_) {
    if (file_->write(block) != block.size()) {
      writeError_ = QStringLiteral("Cannot write %1: %2").arg(body, file_->errorString());
      reply_->abort();
      return;
    }
  } else {
    // With 62,000 bytes held, a 4,000-byte block makes 66,000, above 65,536: the reply is aborted
    // and none of the block is kept.
    if (memory_.size() + block.size() > kMaxMemoryBody) {
      tooLarge_ = true;
      reply_->abort();
      return;
    }
    memory_ += block;
  }
  received_ += block.size();
  bool known = false;
  qint64 announced = reply_->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
  emit PacketRecvd(received_, known && announced > 0 ? announced : 0);
}

void HttpDownload::ReplyFinished() {
  if (!reply_) return;
  QNetworkReply* reply = reply_;
  // Bytes still buffered at the finish are stored before the outcome is decided.
  if (reply->error() == QNetworkReply::NoError && reply->bytesAvailable() > 0) ReplyReadyRead();
  QNetworkReply::NetworkError error = reply->error();
  int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  QString errorText = reply->errorString();
  QString url = reply->request().url().toString();
  QString reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
  bool success = StatusIsSuccess();
  if (file_ && writeError_.isEmpty() && !file_->flush())
    writeError_ = QStringLiteral("Cannot write %1: %2").arg(body, file_->errorString());
  // Everything the outcome needs was copied above, since the reply is released here.
  reply_ = nullptr;
  reply->disconnect(this);
  reply->deleteLater();
  delete file_;
  file_ = nullptr;

  // Checked first, because our own abort also leaves an error on the reply.
  if (!writeError_.isEmpty()) {
    emit Error(writeError_);
  } else if (tooLarge_) {
    emit Failure(
        status,
        QStringLiteral("%1: the reply is larger than %2 bytes").arg(url).arg(kMaxMemoryBody));
  } else if (error == QNetworkReply::NoError && success) {
    emit Success();
  } else if (error == QNetworkReply::HostNotFoundError) {
    emit InvalidHost();
  } else if (error == QNetworkReply::OperationCanceledError ||
             error == QNetworkReply::TimeoutError) {
    // Our own aborts never get here, so a cancel is the transfer time-out.
    emit Error(QStringLiteral("%1: no data for %2 seconds, the download timed out")
                   .arg(url)
                   .arg(timeoutMs_ / 1000.0));
  } else if (status > 0) {
    emit Failure(status, QStringLiteral("%1: %2 %3").arg(url).arg(status).arg(reason));
  } else {
    emit Error(QStringLiteral("%1 (%2)").arg(errorText, url));
  }
}
