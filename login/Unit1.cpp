/*
 * Builds a titled modal dialog with one label and OK and Cancel buttons, whose accepted and
 * rejected signals close it through accept and reject.
 */
#include "login/Unit1.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

TForm1::TForm1(QWidget* parent) : SessionWindow(parent) {
  setWindowTitle(QStringLiteral("登入Natterly  Ver1.8"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Natterly"), this));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
}
