// The shared main of the Qt tests: one application object for all of them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM",
          qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  // Room windows keep logs: never in the home of whoever runs the tests.
  QTemporaryDir data(QStringLiteral("/tmp/natterly-test-data-XXXXXX"));
  qputenv("XDG_DATA_HOME", data.path().toUtf8());
  QApplication app(argc, argv);
  Q_INIT_RESOURCE(assets);
  QApplication::setApplicationName(QStringLiteral("Natterly"));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
