/*
 * Builds a modal dialog with a title, one label and an OK/Cancel box whose buttons accept or
 * reject it.
 */
#include "lobby/Unit2.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

TForm2::TForm2(QWidget* parent) : SessionWindow(parent) {
  setWindowTitle(QStringLiteral("Natterly大廳"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Natterly"), this));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
}
