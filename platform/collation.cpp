#include "platform/collation.h"

#include <QCollator>
#include <QLocale>
#include <memory>

#include "platform/qt_text.h"

std::function<bool(const std::string&, const std::string&)> LocaleOrder() {
  QLocale locale;
  if (locale.language() == QLocale::C)
    locale = QLocale(QLocale::Chinese, QLocale::TraditionalChineseScript, QLocale::Taiwan);
  auto collator = std::make_shared<QCollator>(locale);
  return [collator](const std::string& a, const std::string& b) {
    return collator->compare(FromBig5(a), FromBig5(b)) < 0;
  };
}
