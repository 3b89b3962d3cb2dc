#include "room/room_looks.h"

#include "ui/emoticons.h"
#include "ui/list_draw.h"

QPixmap MemberListBackground() { return ListBackground(ListKind::RoomMembers); }
QPixmap MessageListBackground() { return ListBackground(ListKind::MessageList); }

void ApplyMemberListLook(ReportView& view, const QPixmap& background) {
  ApplyListLook(view, ListKind::RoomMembers, background);
}

void ApplyMessageListLook(ReportView& view, const QPixmap& background,
                          std::function<int(std::size_t row)> imageIndex) {
  ApplyListLook(view, ListKind::MessageList, background, std::move(imageIndex),
                &EmoticonList::Shared());
}
