#pragma once
// An HTTP client for downloads: one GET at a time, redirections followed, the body
// streamed into a file (or, for small replies such as a signature, kept in memory), with a
// progress event per received block and one outcome event per request.

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>

class QFile;
class QNetworkReply;

class HttpDownload : public QObject {
  Q_OBJECT

 public:
  // A reply kept in memory larger than this fails: only small texts are fetched that way.
  static constexpr qint64 kMaxMemoryBody = qint64{64} * 1024;
  // A transfer that moves no byte for this long fails with a time-out error.
  static constexpr int kTransferTimeoutMs = 30000;
  void SetTransferTimeout(int ms) { timeoutMs_ = ms; }

  explicit HttpDownload(QObject* parent = nullptr);
  ~HttpDownload() override;

  // The file the next response body goes to (created or overwritten when the body starts);
  // empty keeps the body in memory, see Received().
  QString body;

  // Starts a GET request; a request still running is abandoned without an outcome event.
  // Exactly one of Success, Failure, InvalidHost or Error follows, possibly before Get returns.
  void Get(const QString& url);
  // Abandons the running request, without an outcome event.
  void Abort();
  bool Busy() const { return reply_ != nullptr; }

  // The body of the last request made with an empty Body.
  const QByteArray& Received() const { return memory_; }

 signals:
  // The body has been stored completely.
  void Success();
  // The server answered with an error status (status is 0 when it was no HTTP status).
  void Failure(int status, const QString& text);
  // The host name could not be resolved.
  void InvalidHost();
  // A block of the body arrived: bytes received so far, and the announced length (0 when
  // the response gives none).
  void PacketRecvd(qint64 received, qint64 announced);
  // The request could not be carried out at all (refused, timed out, file not writable...).
  void Error(const QString& text);

 private:
  void ReplyReadyRead();
  void ReplyFinished();
  bool StatusIsSuccess() const;

  QNetworkAccessManager manager_;
  QNetworkReply* reply_ = nullptr;
  QFile* file_ = nullptr;
  QByteArray memory_;
  qint64 received_ = 0;
  QString writeError_;
  bool tooLarge_ = false;
  int timeoutMs_ = kTransferTimeoutMs;
};
