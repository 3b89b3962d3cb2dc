/*
 * Builds the room's member panel: a ScrollingListView over rows_ with six columns, a count label,
 * and two buttons whose clicks leave as signals. Clicks on the list go out as signals too. Lookups
 * read cells of rows_ by index: 0 for the member code, 2 for the name, and 5 for the address. The
 * count is rewritten from the rows each time the view reports rowsChanging.
 */
#include "room/member_panel.h"

#include <QLabel>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/collation.h"
#include "room/room_looks.h"
#include "room/room_panels.h"
#include "ui/scrolling_list_view.h"

namespace {
// The index of the "ip" column, the sixth in the list given to SetRows.
constexpr std::size_t kAddressCell = 5;
}

MemberPanel::MemberPanel(QWidget* parent) : QFrame(parent) {
  MakePanel(*this);
  rows_.SetCompare(LocaleOrder());  // the same order as the lobby's member list
  rows_.SetArrange(LocaleArrange());
  setFixedWidth(169);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  c_.list = new ScrollingListView(this);
  // The columns are listed in cell order, so the cell indices used below follow this list. Those
  // given width 0 are the ones the member does not see.
  c_.list->SetRows(rows_, {{QStringLiteral("會員代號"), 78},
                           {QStringLiteral("MemberId"), 0, true},
                           {QStringLiteral("姓名"), 48},
                           {QStringLiteral("Room"), 0, true},
                           {QStringLiteral("績分"), 36},
                           {QStringLiteral("ip"), 0, true}});
  column->addWidget(c_.list, 1);
  auto* buttons = NewPanel(this);
  buttons->setFixedHeight(91);
  c_.countLabel = new QLabel(QStringLiteral("總人數:"), buttons);
  c_.countLabel->move(32, 8);
  c_.refreshButton = NewSpeedButton(buttons, "更新名單", 24, 24, 117, 25);
  c_.sendFileButton = NewSpeedButton(buttons, "傳送檔案", 24, 56, 117, 25);
  ApplyMemberListLook(*c_.list, MemberListBackground());
  column->addWidget(buttons);

  connect(c_.refreshButton, &QToolButton::clicked, this, &MemberPanel::refreshClicked);
  connect(c_.sendFileButton, &QToolButton::clicked, this, &MemberPanel::sendFileClicked);
  connect(c_.list, &QAbstractItemView::clicked, this, &MemberPanel::memberClicked);
  connect(c_.list, &QAbstractItemView::doubleClicked, this, &MemberPanel::memberDoubleClicked);
  // Until the first rowsChanging, the label shows its caption with no number.
  connect(c_.list, &ReportView::rowsChanging, this, &MemberPanel::UpdateCount);
}

// The view's model refers to the rows, which die before the child widgets.
MemberPanel::~MemberPanel() { delete c_.list; }

// Every row is scanned, and the last row with this code and a non-empty name wins. An unknown
// code, or one whose names are all empty, gives "".
std::string MemberPanel::NameOf(const std::string& code) const {
  std::string name;
  for (std::size_t i = 0; i < rows_.size(); ++i)
    if (rows_.cell(i, 0) == code && !rows_.cell(i, 2).empty()) name = rows_.cell(i, 2);
  return name;
}

std::optional<std::string> MemberPanel::SelectedCode() const {
  // With no row selected, there is neither a code nor an address to give.
  const auto row = rows_.selected();
  if (!row) return std::nullopt;
  return rows_.cell(*row, 0);
}

std::optional<std::string> MemberPanel::SelectedAddress() const {
  const auto row = rows_.selected();
  if (!row) return std::nullopt;
  return rows_.cell(*row, kAddressCell);
}

void MemberPanel::MarkTransfersUnavailable(const QString& why) {
  // The button stays enabled: only a warning icon beside its text and a tooltip with the reason
  // are added.
  c_.sendFileButton->setIcon(style()->standardIcon(QStyle::SP_MessageBoxWarning));
  c_.sendFileButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  c_.sendFileButton->setToolTip(why);
}

void MemberPanel::UpdateCount() {
  c_.countLabel->setText(QStringLiteral("總人數:") + QString::number(rows_.size()));
  // adjustSize lets the label grow as the number gains digits.
  c_.countLabel->adjustSize();
}
