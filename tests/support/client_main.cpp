// The shared main of the Qt tests: one application object for all of them.
#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM",
          qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  QApplication app(argc, argv);
  Q_INIT_RESOURCE(assets);
  QApplication::setApplicationName(QStringLiteral("Natterly"));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
