#include "login/update.h"

#include <QFile>
#include <QObject>
#include <QProcess>
#include <filesystem>
#include <functional>

#include "login/minisign.h"
#include "login/update_name.h"
#include "platform/http_download.h"
#include "protocol/big5.h"
#include "session/config.h"
#include "session/session_values.h"
#include "session/settings.h"

namespace {

QString PathToQt(const std::string& path) {
  return QFile::decodeName(QByteArray::fromStdString(path));
}

void RemoveFile(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

// One request on the HTTP client, waited for while window messages run. The handlers are
// connected to a context object of this call only, so nothing of them outlives it.
struct Request {
  bool done = false;
  bool succeeded = false;    // the body was stored completely
  bool clientError = false;  // the client could not carry out the request at all
  bool abandoned = false;    // the login window was left meanwhile
  QString errorText;
};

void RunRequest(HttpDownload& http, Services& services, const UpdateWindow& window,
                const QString& url, Request& request,
                const std::function<void(qint64, qint64)>& progress) {
  QObject context;
  QObject::connect(&http, &HttpDownload::Success, &context, [&] {
    request.succeeded = true;
    request.done = true;
  });
  QObject::connect(&http, &HttpDownload::Failure, &context,
                   [&](int, const QString&) { request.done = true; });
  QObject::connect(&http, &HttpDownload::InvalidHost, &context, [&] { request.done = true; });
  QObject::connect(&http, &HttpDownload::Error, &context, [&](const QString& text) {
    request.clientError = true;
    request.errorText = text;
    request.done = true;
  });
  if (progress) QObject::connect(&http, &HttpDownload::PacketRecvd, &context, progress);
  http.Get(url);
  while (!request.done) {
    if (window.Left()) {
      http.Abort();
      request.abandoned = true;
      return;
    }
    services.pump.WaitForEvents(std::nullopt);
  }
}

// The signature published beside the file, checked against the publisher key. Empty when
// it verifies, otherwise what failed.
std::string CheckSignature(HttpDownload& http, Services& services, const Settings& settings,
                           const UpdateWindow& window, const QString& url,
                           const std::string& path) {
  std::string error;
  std::optional<MinisignPublicKey> key = ParseMinisignPublicKey(UpdatePublicKey(settings), error);
  if (!key) return error;
  Request request;
  http.Body.clear();
  RunRequest(http, services, window, url + QStringLiteral(".minisig"), request, nullptr);
  if (request.abandoned) return "abandoned";
  if (request.clientError) return request.errorText.toStdString();
  if (!request.succeeded) return "the signature file could not be fetched";
  return VerifyMinisignFile(path, http.Received().toStdString(), *key);
}

bool IsWebAddress(const std::string& address) {
  return address.rfind("http://", 0) == 0 || address.rfind("https://", 0) == 0;
}

}  // namespace

UpdateRoute ChooseUpdateRoute(const Settings& settings) {
  // A client that keeps its settings in the user's folder could not write beside itself: it
  // was installed, and a file downloaded there would be a second, unmanaged copy.
  const std::string userFolder = UserConfigFolder();
  if (!userFolder.empty() && settings.AppDir() == userFolder + "/")
    return UpdateRoute::PackageManager;
  if (UpdatePublicKey(settings).empty() || !IsWebAddress(DownloadBaseAddress(settings)))
    return UpdateRoute::AskTheOperator;
  return UpdateRoute::Download;
}

namespace {

void SayHowToUpdate(Services& services, UpdateRoute route, const std::string& version) {
  const std::string tooOld =
      "Natterly.EXE程式版本太舊,主機要求更新到最新版本:Ver" + version + "。\n\n";
  if (route == UpdateRoute::PackageManager) {
    services.dialogs.ShowMessage(tooOld +
                                 "這個 Natterly 是安裝在系統上的程式,無法自行更新。"
                                 "請用套件管理程式更新(例如 sudo apt upgrade natterly),"
                                 "或向主機管理者索取新的安裝套件。");
  } else {
    services.dialogs.ShowMessage(tooOld +
                                 "這個 Natterly 沒有設定發行者的簽章金鑰(設定檔 Natterly.INI 的 "
                                 "[NATTERLY] UPDATEKEY 與 DOWNLOAD),無法自行下載更新。"
                                 "請向主機管理者索取新版本,或請他告訴您這兩個設定的值。");
  }
}

}  // namespace

UpdateOutcome OfferClientUpdate(UpdateWindow& window, Services& services, const Settings& settings,
                                HttpDownload& http, const std::string& newestVersion) {
  const UpdateRoute route = ChooseUpdateRoute(settings);
  if (route != UpdateRoute::Download) {
    SayHowToUpdate(services, route, Big5ToUtf8(newestVersion));
    return UpdateOutcome::CannotUpdate;
  }
  if (!services.dialogs.Confirm("Natterly.EXE程式版本太舊,是否現在更新最新版本:Ver" +
                                Big5ToUtf8(newestVersion) + "?"))
    return UpdateOutcome::Declined;

  const QString caption = window.Caption();
  const std::string name = UpdateFileName(newestVersion);
  const std::string path = settings.AppDir() + name;
  const QString url = QString::fromStdString(DownloadBaseAddress(settings) + name);

  http.Body = PathToQt(path);
  Request download;
  RunRequest(http, services, window, url, download, [&window](qint64 received, qint64 announced) {
    window.SetCaption(
        QStringLiteral("下載更新版...%1 of %2 retrieved!").arg(received).arg(announced));
  });
  window.SetCaption(caption);
  // A partial or unchecked file must not stay behind to be started by hand.
  if (download.abandoned) {
    RemoveFile(path);
    return UpdateOutcome::Failed;
  }
  if (download.clientError) {
    RemoveFile(path);
    services.dialogs.ShowError(download.errorText.toStdString());
    return UpdateOutcome::Failed;
  }

  std::string refused = download.succeeded
                            ? CheckSignature(http, services, settings, window, url, path)
                            : std::string("the download failed");
  if (window.Left()) {
    RemoveFile(path);
    return UpdateOutcome::Failed;
  }
  if (!refused.empty()) {
    services.dialogs.ShowMessage("下載失敗!");
    RemoveFile(path);
    return UpdateOutcome::Failed;
  }

  std::error_code ec;
  std::filesystem::permissions(path, std::filesystem::perms(0755),
                               std::filesystem::perm_options::replace, ec);
  services.dialogs.ShowMessage("下載完成,現在開始安裝!");
  if (ec || !QProcess::startDetached(PathToQt(path))) {
    // Closing now would end this client with nothing running in its place.
    services.dialogs.ShowError("無法啟動更新版: " + path);
    return UpdateOutcome::Failed;
  }
  window.CloseAfterUpdate();
  return UpdateOutcome::Started;
}
