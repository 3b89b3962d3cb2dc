#pragma once
// A scripted TLS server on loopback, for the encrypted link what ScriptServer is for the plain
// one: it takes one client at a time, encrypts with the certificate it is given, records every
// byte it decrypts and answers through a responder. Its sockets live on a thread of its own
// with an event loop there, so it needs none of the client's.

#include <QEventLoop>
#include <QHostAddress>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TlsScriptServer {
 public:
  // Called on the server's thread with everything decrypted so far; returns bytes to send.
  using Responder = std::function<std::string(const std::string& received)>;

  // The certificate and its EC private key, in PEM.
  TlsScriptServer(const QByteArray& certificate, const QByteArray& key) {
    thread_ = std::thread([this, certificate, key] { Run(certificate, key); });
    std::unique_lock lock(mutex_);
    started_.wait(lock, [this] { return loop_ != nullptr; });
  }

  ~TlsScriptServer() {
    QMetaObject::invokeMethod(loop_, &QEventLoop::quit, Qt::QueuedConnection);
    thread_.join();
  }

  TlsScriptServer(const TlsScriptServer&) = delete;
  TlsScriptServer& operator=(const TlsScriptServer&) = delete;

  unsigned short port() const { return port_; }

  void SetResponder(Responder r) {
    std::lock_guard lock(mutex_);
    responder_ = std::move(r);
  }

  // Sends bytes through the encrypted link of the client taken last.
  void Send(const std::string& bytes) {
    QMetaObject::invokeMethod(
        loop_,
        [this, bytes] {
          if (!clients_.empty()) clients_.back()->write(bytes.data(), qint64(bytes.size()));
        },
        Qt::QueuedConnection);
  }

  // Closes the link of the client taken last, as a server that stops would.
  void CloseClient() {
    QMetaObject::invokeMethod(
        loop_,
        [this] {
          if (!clients_.empty()) clients_.back()->disconnectFromHost();
        },
        Qt::QueuedConnection);
  }

  std::string received() {
    std::lock_guard lock(mutex_);
    return received_;
  }
  int accepted() const { return accepted_; }    // connections taken
  int encrypted() const { return encrypted_; }  // handshakes that ended well

 private:
  class Listener final : public QTcpServer {
   public:
    std::function<void(qintptr)> take;

   protected:
    void incomingConnection(qintptr descriptor) override { take(descriptor); }
  };

  void Run(const QByteArray& certificatePem, const QByteArray& keyPem) {
    QEventLoop loop;
    Listener listener;
    const QSslCertificate certificate(certificatePem);
    const QSslKey key(keyPem, QSsl::Ec);
    listener.take = [&](qintptr descriptor) {
      for (auto& earlier : clients_) earlier->abort();  // one client at a time
      auto client = std::make_unique<QSslSocket>();
      QSslSocket* socket = client.get();
      clients_.push_back(std::move(client));
      socket->setSocketDescriptor(descriptor);
      socket->setLocalCertificate(certificate);
      socket->setPrivateKey(key);
      QObject::connect(socket, &QSslSocket::encrypted, [this] { ++encrypted_; });
      QObject::connect(socket, &QSslSocket::readyRead, [this, socket] {
        const QByteArray bytes = socket->readAll();
        std::string reply;
        {
          std::lock_guard lock(mutex_);
          received_.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
          if (responder_) reply = responder_(received_);
        }
        if (!reply.empty()) socket->write(reply.data(), static_cast<qint64>(reply.size()));
      });
      ++accepted_;
      socket->startServerEncryption();
    };
    listener.listen(QHostAddress::LocalHost, 0);
    port_ = listener.serverPort();
    {
      std::lock_guard lock(mutex_);
      loop_ = &loop;
    }
    started_.notify_all();
    loop.exec();
    clients_.clear();
  }

  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable started_;
  QEventLoop* loop_ = nullptr;  // set once, before the constructor returns
  std::atomic<unsigned short> port_{0};
  std::atomic<int> accepted_{0};
  std::atomic<int> encrypted_{0};
  std::string received_;
  Responder responder_;
  std::vector<std::unique_ptr<QSslSocket>> clients_;  // only touched on the server's thread
};
