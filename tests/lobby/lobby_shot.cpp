// Fills a lobby from canned "RL" and "ML" payloads and saves each tab as a picture, to look
// at the real window under a display (xvfb-run -a lobby_shot OUTDIR [members]).
#include <QApplication>
#include <QElapsedTimer>
#include <QFont>
#include <cstdio>
#include <string>

#include "app/window_registry.h"
#include "lobby/lobby_window.h"
#include "net/dispatcher.h"
#include "protocol/big5.h"

namespace {

// Builds one room-list row: each of the eight cells is converted to Big5 and followed by 0x03,
// then the last 0x03 is overwritten with 0x0d, so the row ends in a carriage return. Two cells "a"
// and "b" would give "a\x03b\x0d".
std::string RoomRow(const char* name, const char* id, const char* type, const char* opens,
                    const char* closes, const char* master, const char* password,
                    const char* count) {
  std::string row;
  for (const char* cell : {name, id, type, opens, closes, master, password, count})
    row += Utf8ToBig5(cell) + "\x03";
  // The cell list always has eight entries, so row is never empty here and back() has a byte to
  // replace.
  row.back() = '\x0d';
  return row;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  Q_INIT_RESOURCE(assets);  // the list backgrounds
  QFont font(QStringLiteral("AR PL UMing TW"));
  font.setPixelSize(12);
  QApplication::setFont(font);
  // The output folder defaults to the current one. The optional second argument adds that many
  // generated members after the six fixed ones; atoi yields 0 for text that is not a number.
  const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
  const int extraMembers = argc > 2 ? std::atoi(argv[2]) : 0;

  Session session("/nonexistent/");  // reads no settings
  WindowTargets targets(session);
  LobbyWindow lobby(session);
  // The lobby is entered in the session's window table so that the fill calls can reach it. It is
  // cleared again before main returns, because the lobby lives only on this stack frame.
  session.windows.lobby = &lobby;
  lobby.show();

  // Eight rooms in Big5. Three have type 2 with opening and closing times and an organiser; one of
  // these opens far in the future and one has a password.
  const std::string rooms = RoomRow("程式設計閒聊室", "1", "1", "", "", "", "", "12") +
                            RoomRow("C++ 討論區", "2", "1", "", "", "", "", "7") +
                            RoomRow("Delphi/BCB 園地", "3", "1", "", "", "", "", "0") +
                            RoomRow("資料庫與 SQL", "4", "0", "", "", "", "", "3") +
                            RoomRow("新手發問區", "5", "1", "", "", "", "", "25") +
                            RoomRow("樣式與重構讀書會", "21", "2", "2002/07/01 20:00:00",
                                    "2002/12/31 22:00:00", "amy", "", "4") +
                            RoomRow("網路程式設計專題", "22", "2", "2999/01/01 20:00:00",
                                    "2999/01/31 22:00:00", "bob", "", "0") +
                            RoomRow("私人聚會", "23", "2", "2002/07/10 21:30:00",
                                    "2002/07/30 23:00:00", "陳小明", "secret", "2");
  std::string members;
  // Each member is five Big5 cells followed by a fixed address cell ending in 0x0d, so every call
  // appends exactly one row. The room cell refers to the room ids above; "" and "404" match none
  // of them.
  auto member = [&](const char* code, const char* id, const char* name, const char* room,
                    const char* score) {
    for (const char* cell : {code, id, name, room, score}) members += Utf8ToBig5(cell) + "\x03";
    members += "10.0.0.1\x0d";
  };
  member("zed", "11", "周大為", "1", "1200");
  member("amy", "12", "林雅婷", "21", "830");
  member("Bob", "13", "王建國", "2", "95");
  member("carol", "14", "張淑芬", "", "0");
  member("dave", "15", "李志明", "404", "4410");
  member("Eve", "16", "黃美玲", "23", "77");
  // Generated member i sits in room i % 30. For example, i = 21 lands in room 21, while i = 25
  // names no listed room.
  for (int i = 0; i < extraMembers; ++i) {
    const std::string n = std::to_string(i);
    member(("user" + n).c_str(), n.c_str(), "會員", std::to_string(i % 30).c_str(), n.c_str());
  }

  // The fill and one event pass are timed together, so a large member count shows its cost in the
  // printed line.
  QElapsedTimer t;
  t.start();
  targets.FillLobbyRooms(rooms);
  targets.FillLobbyMembers(members);
  QApplication::processEvents();
  std::printf("filled %zu members in %lld ms\n", lobby.members.size(),
              static_cast<long long>(t.elapsed()));

  const char* names[] = {"lobby_general.png", "lobby_topic.png", "lobby_members.png"};
  // Tab 0 is the general rooms, 1 the topic rooms and 2 the members. On the two later tabs, row 1
  // is selected so that the picture shows a highlighted row.
  for (int tab = 0; tab < 3; ++tab) {
    lobby.tabs->setCurrentIndex(tab);
    if (tab > 0) {
      ReportView* view = tab == 1 ? lobby.topicRoomList : lobby.memberList;
      view->setCurrentIndex(view->model()->index(1, 0));
    }
    QApplication::processEvents();
    const QString path = out + "/" + names[tab];
    if (!lobby.grab().save(path)) {
      std::fprintf(stderr, "lobby_shot: cannot write %s\n", path.toLocal8Bit().constData());
      return 1;
    }
  }
  // Unregistered before the lobby is destroyed at the end of scope, so the session never holds a
  // dangling pointer.
  session.windows.lobby = nullptr;
  return 0;
}
