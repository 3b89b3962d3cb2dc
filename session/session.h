#pragma once
// Everything one run of the client knows: its settings folder, the member, the link's state,
// the room it is in, the idle count and the windows that exist. Made once in main and handed
// to every window; a test makes its own. Texts are Big5 bytes.

#include <memory>
#include <string>
#include <utility>

#include "session/settings.h"

class ServerLink;
class DesktopNotifier;
class ToneOut;
class QMenu;
class LoginWindow;
class LobbyWindow;
class RoomWindow;
class RoomEditor;
class EmoticonPicker;
namespace peer {
struct TransferState;
}

// Where the link's last connection attempt stands.
enum class LinkState {
  Pending,       // an attempt runs
  Connected,     // the link is up
  Disconnected,  // it closed, or the attempt ended before it was up
  Error,         // the attempt failed
};

struct Member {
  std::string code;  // what the member signs in with
  std::string name;
  int score = 0;
  int rank = 0;
};

struct Room {
  std::string id;
  std::string name;
};

// Tenths of a second without the member doing anything.
inline constexpr int kIdleLimitTicks = 18000;  // 30 minutes

// Only the member's activity resets it, and only the link's coarse timer adds to it.
class IdleCount {
 public:
  void Reset() { ticks_ = 0; }
  // True once the limit is reached; the count stays at the limit however long the process idles.
  bool Add(int ticks) {
    ticks_ = ticks_ + ticks >= kIdleLimitTicks ? kIdleLimitTicks : ticks_ + ticks;
    return ticks_ >= kIdleLimitTicks;
  }
  int ticks() const { return ticks_; }

 private:
  int ticks_ = 0;
};

// The windows that exist now; each window's owner sets and clears its entry.
struct OpenWindows {
  LoginWindow* login = nullptr;
  LobbyWindow* lobby = nullptr;
  RoomWindow* room = nullptr;
  RoomEditor* roomEditor = nullptr;
  EmoticonPicker* emoticonPicker = nullptr;
};

// What the tray icons of every window share: the one picture they show and their menu.
struct TrayShared {
  int shownPicture = 0;   // 0, 1 or 2 (see TrayIcon)
  QMenu* menu = nullptr;  // owned by the tray menu, which takes it back when it goes
};

class Session {
 public:
  // The settings folder (ChooseAppDir) is known first, so settings can be read before the
  // link exists.
  explicit Session(std::string appDir) : settings_(std::move(appDir)) {}
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const std::string& AppDir() const { return settings_.AppDir(); }
  const Settings& settings() const { return settings_; }
  std::string ReadSetting(const std::string& section, const std::string& key) const {
    return settings_.ReadSetting(section, key);
  }
  void WriteSetting(const std::string& section, const std::string& key,
                    const std::string& value) const {
    settings_.WriteSetting(section, key, value);
  }

  // Whoever makes the link (main, a test) sets it for the link's lifetime.
  ServerLink* link() const { return link_; }
  void SetLink(ServerLink* link) { link_ = link; }

  std::string serverHost;  // as typed in the login window
  Member member;           // code as typed; score and rank from the accepted login
  std::string password;    // as typed in the login window
  // Written by the link's connection events only.
  LinkState linkState = LinkState::Pending;
  bool linkDown = false;
  Room room;  // the one being entered or shown, set by the lobby
  int emoticonIndex = 0;
  IdleCount idle;
  OpenWindows windows;
  // Shared by the peer transfer's roles; it outlives each room window, so the session keeps it
  // once the first room window has made it.
  std::shared_ptr<peer::TransferState> peerTransfer;
  // Set by main for the run; null: no desktop notices.
  DesktopNotifier* notifier = nullptr;
  // Where the room's alert tune sounds; null: the sound device.
  ToneOut* roomToneOut = nullptr;
  // A chat log's failure (a full disk) is told once a run, not by every room nor every line.
  bool chatLogFailureTold = false;
  TrayShared tray;

 private:
  Settings settings_;
  ServerLink* link_ = nullptr;
};
