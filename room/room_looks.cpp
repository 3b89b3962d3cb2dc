/*
 * Builds and styles the room's member and message lists. The message list has seven columns: four
 * shown with design widths and three flagged true with zero width. NewMessageList binds a
 * ScrollingListView to a MessageList through callbacks that capture the list by reference, so the
 * MessageList must outlive the view. FitMessageColumns sets each shown column to a font-measured
 * sample width, but never below the fixed minimum.
 */
#include "room/room_looks.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <algorithm>

#include "room/message_list.h"
#include "ui/emoticons.h"
#include "ui/list_draw.h"
#include "ui/scrolling_list_view.h"

namespace {
// Design minimum widths of the four shown message columns; they never change.
constexpr int kMessageColumnMin[4] = {80, 80, 22, 500};
}  // namespace

std::vector<ReportColumn> MessageListColumns() {
  // The first four widths repeat kMessageColumnMin.
  return {{QStringLiteral("發言時間"), 80}, {QStringLiteral("發言人"), 80},
          {QStringLiteral("附"), 22},       {QStringLiteral("訊息內容"), 500},
          {QStringLiteral("ID"), 0, true},  {QStringLiteral("FC"), 0, true},
          {QStringLiteral("BC"), 0, true}};
}

QPixmap MemberListBackground() { return ListBackground(ListKind::RoomMembers); }
QPixmap MessageListBackground() { return ListBackground(ListKind::MessageList); }

void ApplyMemberListLook(ReportView& view, const QPixmap& background) {
  ApplyListLook(view, ListKind::RoomMembers, background);
}

void ApplyMessageListLook(ReportView& view, const QPixmap& background,
                          std::function<int(std::size_t row)> imageIndex,
                          std::function<bool(std::size_t row)> marked) {
  ApplyListLook(view, ListKind::MessageList, background, std::move(imageIndex),
                &EmoticonList::Shared(), std::move(marked));
}

ScrollingListView* NewMessageList(QWidget* parent, MessageList& messages) {
  auto* view = new ScrollingListView(parent);
  view->SetRows(messages.rows(), MessageListColumns());
  // Only the four shown columns are fixed against resizing by the member.
  for (int i = 0; i < 4; ++i) view->header()->setSectionResizeMode(i, QHeaderView::Fixed);
  ApplyMessageListLook(
      *view, MessageListBackground(),
      [&messages](std::size_t row) {
        // A row past the end of the list gives -1 instead of reading out of range.
        return row < messages.size() ? messages.imageIndex(row) : -1;
      },
      [&messages](std::size_t row) { return row < messages.size() && messages.mentions(row); });
  return view;
}

void FitMessageColumns(ReportView& view) {
  const QFontMetrics fm(view.font());
  const int samples[4] = {
      fm.horizontalAdvance(QStringLiteral("發言時間  ")),
      fm.horizontalAdvance(QStringLiteral("發言會員名稱代號")),  // eight double-byte characters
      fm.horizontalAdvance(QStringLiteral("附 ")),
      40 * fm.horizontalAdvance(QStringLiteral("附")),
  };
  // If the time sample measures 70 px, the section gets the minimum of 80.
  for (int i = 0; i < 4; ++i)
    view.header()->resizeSection(i, std::max(samples[i], kMessageColumnMin[i]));
}
