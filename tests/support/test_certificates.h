#pragma once
// Certificates for the encrypted link's tests, made by the openssl command in a temporary
// folder the way a server's operator would make them: a private authority with server
// certificates it signed, and self-signed ones. Failures throw std::runtime_error with
// openssl's own words.

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <stdexcept>
#include <string>

// One server's certificate and private key (PEM) and its fingerprint as
// `openssl x509 -noout -fingerprint -sha256` prints it ("sha256 Fingerprint=AB:CD:...").
struct ServerCertificate {
  QByteArray certificate;
  QByteArray key;
  std::string fingerprintLine;
};

class TestCertificates {
 public:
  TestCertificates() {
    if (!folder_.isValid()) throw std::runtime_error("no temporary folder for certificates");
    Write("authority.cnf",
          "[req]\ndistinguished_name = dn\nx509_extensions = authority\nprompt = no\n"
          "[dn]\nCN = Natterly Test Authority\n"
          "[authority]\nbasicConstraints = critical,CA:TRUE\n"
          "keyUsage = critical,keyCertSign,cRLSign\nsubjectKeyIdentifier = hash\n");
    OpenSsl({"req", "-x509", "-config", Path("authority.cnf"), "-newkey", "ec", "-pkeyopt",
             "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", Path("authority.key"), "-out",
             Path("authority.pem"), "-days", "2"});
    authority = Read("authority.pem");
    signedForLoopback = Signed("loopback", "IP:127.0.0.1,DNS:localhost");
    signedForOtherHost = Signed("other", "DNS:chat.example.org");
    // As an operator makes one: the system's openssl.cnf, a host name, nothing else.
    OpenSsl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", Path("self.key"), "-out", Path("self.pem"), "-days", "2", "-subj",
             "/CN=chat.example.org"});
    selfSigned = Load("self");
    selfSignedExpired = Expired();
  }

  QByteArray authority;                  // the private authority's certificate
  ServerCertificate signedForLoopback;   // by the authority, for 127.0.0.1 and localhost
  ServerCertificate signedForOtherHost;  // by the authority, for chat.example.org only
  ServerCertificate selfSigned;          // for chat.example.org, valid now
  ServerCertificate selfSignedExpired;   // valid through January 2020

 private:
  ServerCertificate Signed(const QString& name, const QString& altNames) {
    OpenSsl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", Path(name + ".key"), "-out", Path(name + ".csr"), "-subj",
             "/CN=Natterly test server"});
    Write(name + ".ext",
          "basicConstraints = CA:FALSE\nkeyUsage = critical,digitalSignature\n"
          "extendedKeyUsage = serverAuth\nsubjectAltName = " +
              altNames.toStdString() + "\n");
    OpenSsl({"x509", "-req", "-in", Path(name + ".csr"), "-CA", Path("authority.pem"), "-CAkey",
             Path("authority.key"), "-set_serial", QString::number(++serial_), "-days", "2",
             "-extfile", Path(name + ".ext"), "-out", Path(name + ".pem")});
    return Load(name);
  }

  // `openssl ca` is the command that takes explicit dates.
  ServerCertificate Expired() {
    Write("ca.cnf", "[ca]\ndefault_ca = old\n[old]\ndatabase = " + Path("index.txt").toStdString() +
                        "\nnew_certs_dir = " + folder_.path().toStdString() +
                        "\nserial = " + Path("serial").toStdString() +
                        "\ndefault_md = sha256\npolicy = names\n[names]\ncommonName = supplied\n");
    Write("index.txt", "");
    Write("serial", "01\n");
    OpenSsl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", Path("expired.key"), "-out", Path("expired.csr"), "-subj",
             "/CN=chat.example.org"});
    OpenSsl({"ca", "-batch", "-config", Path("ca.cnf"), "-selfsign", "-keyfile",
             Path("expired.key"), "-in", Path("expired.csr"), "-out", Path("expired.pem"),
             "-startdate", "20200101000000Z", "-enddate", "20200201000000Z", "-notext"});
    return Load("expired");
  }

  ServerCertificate Load(const QString& name) {
    ServerCertificate c{Read(name + ".pem"), Read(name + ".key"), {}};
    c.fingerprintLine =
        OpenSsl({"x509", "-noout", "-fingerprint", "-sha256", "-in", Path(name + ".pem")})
            .trimmed()
            .toStdString();
    return c;
  }

  QByteArray OpenSsl(const QStringList& arguments) {
    QProcess openssl;
    openssl.setWorkingDirectory(folder_.path());
    openssl.start(QStringLiteral("openssl"), arguments);
    if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit ||
        openssl.exitCode() != 0)
      throw std::runtime_error("openssl " + arguments.join(' ').toStdString() +
                               " failed: " + openssl.errorString().toStdString() + " " +
                               openssl.readAllStandardError().toStdString());
    return openssl.readAllStandardOutput();
  }

  QString Path(const QString& name) const { return folder_.filePath(name); }
  void Write(const QString& name, const std::string& text) {
    QFile f(Path(name));
    if (!f.open(QIODevice::WriteOnly) ||
        f.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()))
      throw std::runtime_error("cannot write " + Path(name).toStdString());
  }
  QByteArray Read(const QString& name) const {
    QFile f(Path(name));
    if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read " + name.toStdString());
    return f.readAll();
  }

  QTemporaryDir folder_{QStringLiteral("/tmp/natterly-certificates-XXXXXX")};
  int serial_ = 1000;
};
