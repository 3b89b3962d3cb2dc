#include "login/update.h"

#include <QFile>
#include <QProcess>
#include <filesystem>

#include "login/minisign.h"
#include "login/update_name.h"
#include "protocol/big5.h"
#include "session/config.h"
#include "session/session_values.h"
#include "session/settings.h"

namespace {

QString PathToQt(const std::string& path) {
  return QFile::decodeName(QByteArray::fromStdString(path));
}

// A folder of that name is no file of ours: it stays.
void RemoveFile(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(path, ec)))
    std::filesystem::remove(path, ec);
}

bool IsWebAddress(const std::string& address) {
  return address.rfind("http://", 0) == 0 || address.rfind("https://", 0) == 0;
}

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

UpdateDownload::UpdateDownload(UpdateWindow& window, Services& services, const Settings& settings,
                               UpdateFetch& fetch)
    : window_(window), services_(services), settings_(settings), fetch_(fetch) {}

UpdateDownload::~UpdateDownload() {
  // The window may be going too: it is not touched.
  if (phase_ == Phase::File || phase_ == Phase::Signature) {
    fetch_.Abort();
    RemoveFile(part_);
  }
}

void UpdateDownload::Start(const std::string& newestVersion) {
  if (phase_ != Phase::Idle) return;
  const UpdateRoute route = ChooseUpdateRoute(settings_);
  if (route != UpdateRoute::Download) {
    phase_ = Phase::Done;
    SayHowToUpdate(services_, route, Big5ToUtf8(newestVersion));
    outcome_ = UpdateOutcome::CannotUpdate;
    return;
  }
  const bool yes = services_.dialogs.Confirm("Natterly.EXE程式版本太舊,是否現在更新最新版本:Ver" +
                                             Big5ToUtf8(newestVersion) + "?");
  if (phase_ != Phase::Idle) return;  // the member left while asked
  if (!yes) return Finish(UpdateOutcome::Declined);

  const std::string name = UpdateFileName(newestVersion);
  path_ = settings_.AppDir() + name;
  part_ = path_ + ".part";
  url_ = QString::fromStdString(DownloadBaseAddress(settings_) + name);
  caption_ = window_.Caption();
  captionSaved_ = true;
  // A file of that name from before is replaced: until the new one has verified there is
  // none, so an older partial one cannot be started by mistake.
  RemoveFile(path_);
  Fetch(Phase::File, url_, PathToQt(part_));
}

void UpdateDownload::Fetch(Phase phase, const QString& url, const QString& bodyFile) {
  phase_ = phase;
  deadline_ = services_.clock.Now() + silence_;
  fetch_.Get(url, bodyFile);  // may end the download before it returns
}

std::optional<Clock::time_point> UpdateDownload::Deadline() const {
  if (phase_ != Phase::File && phase_ != Phase::Signature) return std::nullopt;
  return deadline_;
}

void UpdateDownload::OnProgress(qint64 received, qint64 announced) {
  if (phase_ != Phase::File && phase_ != Phase::Signature) return;
  deadline_ = services_.clock.Now() + silence_;
  if (phase_ != Phase::File) return;
  window_.SetCaption(
      QStringLiteral("下載更新版...%1 of %2 retrieved!").arg(received).arg(announced));
}

void UpdateDownload::OnFetched() {
  if (phase_ == Phase::File) {
    RestoreCaption();
    // A key that is no key refuses every download, before its signature is fetched.
    std::string error;
    if (!ParseMinisignPublicKey(UpdatePublicKey(settings_), error)) return Refuse();
    return Fetch(Phase::Signature, url_ + QStringLiteral(".minisig"), QString());
  }
  if (phase_ == Phase::Signature) VerifyAndInstall();
}

void UpdateDownload::OnRefused() {
  if (phase_ == Phase::File || phase_ == Phase::Signature) Refuse();
}

void UpdateDownload::OnFetchError(const QString& text) {
  // What keeps the signature from being fetched refuses the file, whatever it was.
  if (phase_ == Phase::Signature) return Refuse();
  if (phase_ == Phase::File) FailWithError(text.toStdString());
}

void UpdateDownload::OnDeadline() {
  if ((phase_ != Phase::File && phase_ != Phase::Signature) || services_.clock.Now() < deadline_)
    return;
  fetch_.Abort();
  const QString url = phase_ == Phase::File ? url_ : url_ + QStringLiteral(".minisig");
  OnFetchError(QStringLiteral("%1: no data for %2 seconds, the download timed out")
                   .arg(url)
                   .arg(static_cast<double>(silence_.count()) / 1000.0));
}

void UpdateDownload::Cancel() {
  if (phase_ == Phase::Done) return;
  if (phase_ == Phase::File || phase_ == Phase::Signature) {
    fetch_.Abort();
    RemoveFile(part_);
  }
  // A verified release being installed is whole: it stays, but is not started.
  Finish(UpdateOutcome::Left);
  RestoreCaption();
}

void UpdateDownload::VerifyAndInstall() {
  std::string error;
  const std::optional<MinisignPublicKey> key =
      ParseMinisignPublicKey(UpdatePublicKey(settings_), error);
  if (!key || !VerifyMinisignFile(part_, fetch_.Received().toStdString(), *key).empty())
    return Refuse();

  phase_ = Phase::Installing;
  std::error_code ec;
  std::filesystem::rename(part_, path_, ec);
  if (!ec)
    std::filesystem::permissions(path_, std::filesystem::perms(0755),
                                 std::filesystem::perm_options::replace, ec);
  if (ec) RemoveFile(part_);
  services_.dialogs.ShowMessage("下載完成,現在開始安裝!");
  if (phase_ != Phase::Installing) return;  // the member left while it was shown
  if (ec || !QProcess::startDetached(PathToQt(path_))) {
    // Closing now would end this client with nothing running in its place.
    Finish(UpdateOutcome::Failed);
    services_.dialogs.ShowError("無法啟動更新版: " + path_);
    return;
  }
  Finish(UpdateOutcome::Started);
  window_.CloseAfterUpdate();
}

void UpdateDownload::Refuse() {
  fetch_.Abort();
  RemoveFile(part_);
  Finish(UpdateOutcome::Failed);
  RestoreCaption();
  services_.dialogs.ShowMessage("下載失敗!");
}

void UpdateDownload::FailWithError(const std::string& text) {
  fetch_.Abort();
  RemoveFile(part_);
  Finish(UpdateOutcome::Failed);
  RestoreCaption();
  services_.dialogs.ShowError(text);
}

void UpdateDownload::RestoreCaption() {
  if (!captionSaved_) return;
  captionSaved_ = false;
  window_.SetCaption(caption_);
}

void UpdateDownload::Finish(UpdateOutcome outcome) {
  phase_ = Phase::Done;
  outcome_ = outcome;
}
