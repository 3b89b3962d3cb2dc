// Where every control of the login, lobby and room windows stands at the design size,
// compared with the record kept beside this file: a control that moves, grows, shrinks,
// appears or goes away fails the test, so the look is checked rather than eyed.
//
// Each control is named by its path from the window: at each step the Qt class it is
// (QFrame for a frame of our own making) and its place among the shown siblings of that
// class, top to bottom, then left to right. Only what is shown is recorded; controls that
// show in some states only (the line viewer, the other tabs) are recorded in those states.
//
// NATTERLY_GEOMETRY_WRITE=FILE writes the record as it is now (to take a new baseline
// after a change to the look that is meant); NATTERLY_WINDOW_SHOTS=FOLDER saves a picture
// of each state to look at.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QFontInfo>
#include <QStyleFactory>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/window_registry.h"
#include "lobby/lobby_window.h"
#include "login/login_window.h"
#include "net/dispatcher.h"
#include "net/server_link.h"
#include "protocol/big5.h"
#include "room/room_window.h"
#include "session/session.h"
#include "support/qt_wait.h"
#include "support/queue_drain.h"
#include "support/test_services.h"
#include "ui/design_font.h"

namespace {

using Record = std::vector<std::string>;

// The states recorded in this run, for NATTERLY_GEOMETRY_WRITE.
std::map<std::string, Record>& Taken() {
  static std::map<std::string, Record> taken;
  return taken;
}

std::string QtClass(const QObject* o) {
  const QMetaObject* m = o->metaObject();
  while (m->superClass() && !(m->className()[0] == 'Q' && QChar(m->className()[1]).isUpper()))
    m = m->superClass();
  return m->className();
}

void RecordChildren(const QWidget* window, const QWidget* parent, const std::string& path,
                    Record& out) {
  std::map<std::string, std::vector<const QWidget*>> byClass;
  for (const QObject* o : parent->children()) {
    const auto* w = qobject_cast<const QWidget*>(o);
    if (w && !w->isWindow() && w->isVisibleTo(window)) byClass[QtClass(w)].push_back(w);
  }
  for (auto& [cls, widgets] : byClass) {
    std::stable_sort(widgets.begin(), widgets.end(), [](const QWidget* a, const QWidget* b) {
      const QRect p = a->geometry(), q = b->geometry();
      return std::tuple(p.y(), p.x(), p.height(), p.width()) <
             std::tuple(q.y(), q.x(), q.height(), q.width());
    });
    for (std::size_t i = 0; i < widgets.size(); ++i) {
      const QWidget* w = widgets[i];
      const std::string at = path + "/" + cls + "[" + std::to_string(i) + "]";
      const QPoint p = w->mapTo(window, QPoint(0, 0));
      std::ostringstream line;
      line << at << " " << p.x() << "," << p.y() << " " << w->width() << "x" << w->height();
      out.push_back(line.str());
      RecordChildren(window, w, at, out);
    }
  }
}

Record Geometry(const QWidget* window) {
  Record out;
  out.push_back("window " + std::to_string(window->width()) + "x" +
                std::to_string(window->height()));
  RecordChildren(window, window, QtClass(window), out);
  std::sort(out.begin() + 1, out.end());
  return out;
}

std::map<std::string, Record> ReadBaseline() {
  std::map<std::string, Record> baseline;
  std::ifstream in(NATTERLY_GEOMETRY_BASELINE);
  std::string line, state;
  while (std::getline(in, line)) {
    if (line.rfind("== ", 0) == 0)
      state = line.substr(3);
    else if (!line.empty() && !state.empty())
      baseline[state].push_back(line);
  }
  return baseline;
}

void WriteRecord(const std::string& path) {
  std::ofstream out(path);
  for (const auto& [state, lines] : Taken()) {
    out << "== " << state << "\n";
    for (const std::string& line : lines) out << line << "\n";
    out << "\n";
  }
}

// Settles the window, takes its geometry and compares it with the baseline's for `state`.
void Check(QWidget& window, const std::string& state) {
  PumpUntil([] { return false; }, 100);
  const Record now = Geometry(&window);
  Taken()[state] = now;
  if (const char* shots = std::getenv("NATTERLY_WINDOW_SHOTS")) {
    std::string name = state;
    std::replace(name.begin(), name.end(), ' ', '_');
    window.grab().save(QString::fromStdString(std::string(shots) + "/" + name + ".png"));
  }
  static const std::map<std::string, Record> baseline = ReadBaseline();
  const auto it = baseline.find(state);
  ASSERT_NE(it, baseline.end()) << "no record of \"" << state << "\" in "
                                << NATTERLY_GEOMETRY_BASELINE;
  const std::set<std::string> was(it->second.begin(), it->second.end());
  const std::set<std::string> is(now.begin(), now.end());
  std::string changes;
  for (const std::string& line : was)
    if (!is.count(line)) changes += "  was: " + line + "\n";
  for (const std::string& line : is)
    if (!was.count(line)) changes += "  now: " + line + "\n";
  EXPECT_TRUE(changes.empty()) << state << " has changed:\n" << changes;
}

std::string Cells(std::initializer_list<const char*> cells, const char* last) {
  std::string row;
  for (const char* cell : cells) row += Utf8ToBig5(cell) + "\x03";
  return row + Utf8ToBig5(last) + "\x0d";
}

// The session the windows expect: a settings folder of its own and a link that is closed.
class WindowGeometry : public ::testing::Test, protected FakeTimeServices<1> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    session_.serverHost = "127.0.0.1";
    session_.member.code = "abc";
    session_.room = {"42", "General"};
    link_.SetAutoDispatch(false);
    session_.SetLink(&link_);
    link_.SetTargets(&targets_);
    DrainQueue(link_.inbound());
  }
  void TearDown() override {
    session_.windows = {};
    session_.SetLink(nullptr);
    DrainQueue(link_.inbound());
  }

  QTemporaryDir folder_;
  Session session_{folder_.path().toStdString() + "/"};
  ServerLink link_{services, session_};
  WindowTargets targets_{session_};
};

TEST_F(WindowGeometry, TheDesignFaceIsTheOneRecorded) {
  // Another face gives other text widths: the record would not say anything then.
  EXPECT_TRUE(QFontInfo(DesignFont()).family().contains(QStringLiteral("UMing")))
      << QFontInfo(DesignFont()).family().toStdString();
  EXPECT_EQ(QApplication::style()->name(), QStringLiteral("fusion"));
}

TEST_F(WindowGeometry, LoginWindow) {
  auto login = std::make_unique<LoginWindow>(session_);
  session_.windows.login = login.get();
  login->show();
  Check(*login, "login");
}

TEST_F(WindowGeometry, LobbyWindowOnEachTab) {
  auto lobby = std::make_unique<LobbyWindow>(session_);
  session_.windows.lobby = lobby.get();
  lobby->show();
  targets_.FillLobbyRooms(Cells({"程式設計閒聊室", "1", "1", "", "", "", ""}, "12") +
                          Cells({"樣式與重構讀書會", "21", "2", "2002/07/01 20:00:00",
                                 "2002/12/31 22:00:00", "amy", ""},
                                "4"));
  targets_.FillLobbyMembers(Cells({"zed", "11", "周大為", "1", "1200"}, "10.0.0.1") +
                            Cells({"amy", "12", "林雅婷", "21", "830"}, "10.0.0.2"));
  auto* tabs = lobby->findChild<QTabWidget*>();
  ASSERT_NE(tabs, nullptr);
  ASSERT_EQ(tabs->count(), 3);
  for (int tab = 0; tab < tabs->count(); ++tab) {
    tabs->setCurrentIndex(tab);
    Check(*lobby, "lobby tab " + std::to_string(tab));
  }
}

TEST_F(WindowGeometry, RoomWindowEmptyWithALineInViewAndOnTheCodePage) {
  auto room = std::make_unique<RoomWindow>(session_);
  session_.windows.room = room.get();
  room->show();
  Check(*room, "room");

  targets_.FillRoomMembers(Cells({"zed", "11", "周大為", "42", "1200"}, "10.0.0.1") +
                           Cells({"abc", "12", "林雅婷", "42", "830"}, "10.0.0.2"));
  targets_.InsertChatLine(
      {"20261216061500", "zed", "", "0", "0", Utf8ToBig5("大家好, a line to look at"), ""});
  // The message list is the list on the right; clicking its line opens the viewer.
  QTableView* lines = nullptr;
  for (QTableView* view : room->findChildren<QTableView*>())
    if (!lines || view->mapTo(room.get(), QPoint()).x() > lines->mapTo(room.get(), QPoint()).x())
      lines = view;
  ASSERT_NE(lines, nullptr);
  const QModelIndex first = lines->model()->index(0, 3);
  ASSERT_TRUE(first.isValid());
  QTest::mouseClick(lines->viewport(), Qt::LeftButton, Qt::NoModifier,
                    lines->visualRect(first).center());
  Check(*room, "room with a line in view");

  auto* pages = room->findChild<QTabWidget*>();
  ASSERT_NE(pages, nullptr);
  pages->setCurrentIndex(1);
  Check(*room, "room on the code page");
  session_.windows.room = nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  // Pinned before the application reads them: no scaling, 96 dots per inch, no display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("QT_FONT_DPI", "96");
  qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
  qunsetenv("QT_SCALE_FACTOR");
  qunsetenv("QT_SCREEN_SCALE_FACTORS");
  // Room windows keep logs and the login window reads the desktop's settings: never in the
  // home of whoever runs the tests.
  QTemporaryDir home(QStringLiteral("/tmp/natterly-geometry-XXXXXX"));
  qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toUtf8());
  qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
  QApplication app(argc, argv);
  Q_INIT_RESOURCE(assets);
  QApplication::setApplicationName(QStringLiteral("Natterly"));
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  QApplication::setFont(DesignFont());
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  if (const char* path = std::getenv("NATTERLY_GEOMETRY_WRITE")) WriteRecord(path);
  return result;
}
