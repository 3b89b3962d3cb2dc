/*
 * Returns a font that tries the listed Ming families in order, at 12 pixels.
 */
#include "ui/design_font.h"

QFont DesignFont() {
  QFont f;
  f.setFamilies(QStringList{QStringLiteral("細明體"), QStringLiteral("MingLiU"),
                            QStringLiteral("AR PL UMing TW"), QStringLiteral("AR PL UMing")});
  f.setPixelSize(12);
  return f;
}
