#include "room/room_looks.h"

#include "ui/emoticons.h"
#include "ui/list_draw.h"

std::vector<ReportColumn> MessageListColumns() {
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
