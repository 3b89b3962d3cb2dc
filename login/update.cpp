#include "login/update.h"

// Until the download exists: the offer, and a failure on Yes.
void OfferClientUpdate(UpdateWindow&, Services& services, const std::string& newestVersion) {
  if (!services.dialogs.Confirm("Natterly.EXE程式版本太舊,是否現在更新最新版本:Ver" +
                                newestVersion + "?"))
    return;
  services.dialogs.ShowMessage("下載失敗!");
}
