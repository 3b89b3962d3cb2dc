/*
 * Turns a login outcome into what the member is shown and a ShownLogin result. Connection failures
 * are explained first, and a TLS failure's reason is preferred over the outcome kind. Only a
 * Replied outcome goes on to the server's reply, where an accepted login stores the score and rank
 * in the session.
 */
#include "login/login_outcome.h"

#include "protocol/big5.h"

namespace {

const char kMissingFields[] = "缺少代號或密碼:Miss User Name or Password!";
const char kServerDisconnect[] = "主機斷訊:Server Disconnect!";
const char kServerError[] = "主機錯誤:Server Error!";
const char kServerOffLine[] = "主機斷訊:Server Off Line!";
const char kLoginError[] = "登入失敗:Login Error!";
// With TLS on; each is followed by the reason.
const char kCertificateRefused[] = "伺服器憑證無法驗證:";
const char kEncryptionFailed[] = "加密連線失敗:";
const char kHandshakeStalled[] =
    "the server did not complete the encrypted handshake (is TLSPORT its TLS port?)";

}  // namespace

ShownLogin ShowLoginOutcome(const LoginOutcome& outcome, const ServerLink::TlsFailure& tlsFailure,
                            Session& session, Services& services) {
  Dialogs& dialogs = services.dialogs;
  switch (outcome.kind) {
    case LoginOutcome::Left:
      return ShownLogin::Refused;  // the member has gone: nothing to tell, nothing to keep
    case LoginOutcome::MissingFields:
      dialogs.ShowMessage(kMissingFields);
      return ShownLogin::Refused;
    case LoginOutcome::Disconnected:
    // ConnectError and a timed-out connect both end in the server-error message unless a TLS
    // reason is set.
    case LoginOutcome::ConnectError:
    case LoginOutcome::ConnectTimedOut:
    case LoginOutcome::HandshakeStalled:
      // A TLS reason wins for all four kinds; its prefix depends on whether the certificate was
      // refused.
      if (!tlsFailure.reason.empty())
        dialogs.ShowMessage((tlsFailure.certificate ? kCertificateRefused : kEncryptionFailed) +
                            tlsFailure.reason);
      else if (outcome.kind == LoginOutcome::HandshakeStalled)
        dialogs.ShowMessage(std::string(kEncryptionFailed) + kHandshakeStalled);
      else if (outcome.kind == LoginOutcome::Disconnected)
        dialogs.ShowMessage(kServerDisconnect);
      else
        dialogs.ShowMessage(kServerError);
      return ShownLogin::Refused;
    case LoginOutcome::Replied:
      break;
  }
  const LoginReply& reply = outcome.reply;
  switch (reply.kind) {
    case LoginReply::Accepted:
      session.member.score = reply.score;
      session.member.rank = reply.rank;
      return ShownLogin::Accepted;
    case LoginReply::ServerOffLine:
      dialogs.ShowMessage(kServerOffLine);
      return ShownLogin::Refused;
    case LoginReply::LoginError:
      dialogs.ShowMessage(kLoginError);
      return ShownLogin::Refused;
    case LoginReply::Refused:
      // The server's own refusal text arrives as Big5 and is shown converted to UTF-8.
      dialogs.ShowMessage(Big5ToUtf8(reply.text));
      return ShownLogin::Refused;
    case LoginReply::TooOld:
      return ShownLogin::ClientTooOld;
  }
  // Reached only for a reply kind the switch does not list.
  return ShownLogin::Refused;
}
