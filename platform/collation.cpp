/*
 * Builds comparators for Big5 strings on a QCollator for the current locale. LocaleOrder converts
 * both strings on every comparison, while LocaleArrange converts each caption once into a sort key
 * and then stable-sorts indices. Each returned function holds its own collator through a
 * shared_ptr, so its copies share one collator.
 */
#include "platform/collation.h"

#include <QCollator>
#include <QLocale>
#include <algorithm>
#include <memory>

#include "platform/qt_text.h"

namespace {

// Uses Taiwan's Traditional Chinese collation when the process runs in the C locale.
QLocale CollationLocale() {
  QLocale locale;
  if (locale.language() == QLocale::C)
    locale = QLocale(QLocale::Chinese, QLocale::TraditionalChineseScript, QLocale::Taiwan);
  return locale;
}

}  // namespace

std::function<bool(const std::string&, const std::string&)> LocaleOrder() {
  auto collator = std::make_shared<QCollator>(CollationLocale());
  return [collator](const std::string& a, const std::string& b) {
    return collator->compare(FromBig5(a), FromBig5(b)) < 0;
  };
}

std::function<std::vector<std::size_t>(const std::vector<const std::string*>&)> LocaleArrange() {
  auto collator = std::make_shared<QCollator>(CollationLocale());
  return [collator](const std::vector<const std::string*>& captions) {
    std::vector<QCollatorSortKey> keys;
    keys.reserve(captions.size());
    for (const std::string* caption : captions)
      keys.push_back(collator->sortKey(FromBig5(*caption)));
    std::vector<std::size_t> order(captions.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Equal keys keep their input order: if captions 0 and 2 collate equal, index 0 stays ahead of
    // 2.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return keys[a].compare(keys[b]) < 0; });
    return order;
  };
}
