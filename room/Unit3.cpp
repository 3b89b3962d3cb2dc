/*
 * A modal dialog showing the application title above OK and Cancel buttons; OK accepts and Cancel
 * rejects it, so the dialog's result tells which was pressed.
 */
#include "room/Unit3.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

TForm3::TForm3(QWidget* parent) : SessionWindow(parent) {
  setWindowTitle(QStringLiteral("Entering..."));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Natterly"), this));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
}
