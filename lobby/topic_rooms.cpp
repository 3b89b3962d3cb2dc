/*
 * Runs the room editor for a create or a modify, sends the resulting message and handles the three
 * topic-room buttons. Each row-based handler copies the selected row and checks the member's
 * rights before it opens the editor or asks for confirmation. RunEditor fills the editor, shows it
 * modally, reads its fields only after OK and frees it however the showing ended.
 */
#include "lobby/topic_rooms.h"

#include <QPointer>

#include "lobby/room_checks.h"
#include "lobby/room_editor.h"
#include "lobby/topic_room_rules.h"
#include "protocol/big5.h"

namespace {

const char* const kShortRow = "這個討論室的資料不完整,無法處理,請重新整理列表後再試。";

// Creates the editor, sets the window reference while it exists and frees it however the
// showing ends. Returns false when it did not close with OK.
template <typename Fill, typename Read>
bool RunEditor(Session& session, Services& services, QWidget* owner, Fill fill, Read read) {
  // A child of its owner, so that it is modal to it; the owner may go first, so the editor
  // is held by a guard rather than owned twice.
  QPointer<RoomEditor> editor = new RoomEditor(services, owner);
  session.windows.roomEditor = editor;
  fill(*editor);
  // The guard goes null if the editor was destroyed during the modal loop, for instance together
  // with its owner, and then nothing is read.
  const bool ok = editor->ShowModal() == QDialog::Accepted && editor;
  if (ok) read(*editor);
  // The session's reference is cleared only while it still names this editor.
  if (session.windows.roomEditor == editor) session.windows.roomEditor = nullptr;
  // Deleting through a null guard deletes nothing.
  delete editor;
  return ok;
}

std::string Stamp(const MaskEdit* date, const MaskEdit* time) {
  return RoomStamp(date->Text(), time->Text());
}

}  // namespace

bool RequestCreateRoom(Session& session, Link& link, Services& services, QWidget* owner) {
  return RunEditor(
      session, services, owner, [](RoomEditor&) {},
      [&](RoomEditor& f) {
        // AllowClose refuses OK until every date and time field passes its check, so the stamps
        // can be cut from the field texts by position.
        link.Send(CreateRoomMessage(session.member.code, f.RoomName(),
                                    Stamp(f.openDateInput, f.openTimeInput),
                                    Stamp(f.closeDateInput, f.closeTimeInput), f.Password()));
      });
}

bool RequestModifyRoom(Session& session, Link& link, Services& services, QWidget* owner,
                       const std::string& roomId, const std::string& name,
                       const std::string& openDate, const std::string& openTime,
                       const std::string& closeDate, const std::string& closeTime,
                       const std::string& password) {
  return RunEditor(
      session, services, owner,
      [&](RoomEditor& f) {
        f.SetRoomName(name);
        f.openDateInput->SetText(openDate);
        f.openTimeInput->SetText(openTime);
        f.closeDateInput->SetText(closeDate);
        f.closeTimeInput->SetText(closeTime);
        f.SetPassword(password);
        f.setWindowTitle(QStringLiteral("修改討論室"));
      },
      [&](RoomEditor& f) {
        link.Send(ModifyRoomMessage(roomId, session.member.code, f.RoomName(),
                                    Stamp(f.openDateInput, f.openTimeInput),
                                    Stamp(f.closeDateInput, f.closeTimeInput), f.Password()));
      });
}

void CreateTopicRoomClick(Session& session, Link& link, Services& services, QWidget* owner) {
  if (MayCreateRoom(session.member.score, session.member.rank))
    RequestCreateRoom(session, link, services, owner);
  else
    services.dialogs.ShowMessage("很抱歉,星級會員才有權建立討論室!");
}

void ModifyTopicRoomClick(Session& session, const RowList& topicView, Link& link,
                          Services& services, QWidget* owner) {
  const Row* selected = topicView.selectedRow();
  if (!selected) return;
  // Everything is copied now: the list may be refilled while the editor is open.
  const auto room = RoomEditFromRow(*selected);
  if (!room) return services.dialogs.ShowError(kShortRow);
  if (!MayChangeRoom(session.member.rank, session.member.code, room->initiator))
    return services.dialogs.ShowMessage("您無此權限修改此討論室!");
  // The short ER follows only when the full one was sent, that is, when the editor closed with OK.
  if (!RequestModifyRoom(session, link, services, owner, room->id, room->name, room->openDate,
                         room->openTime, room->closeDate, room->closeTime, room->password))
    return;
  link.Send(ShortModifyRoomMessage(room->id, session.member.code));
}

void DeleteTopicRoomClick(Session& session, const RowList& topicView, Link& link,
                          Services& services) {
  const Row* selected = topicView.selectedRow();
  if (!selected) return;
  // Members of rank below 3 need the row's initiator cell for the rights check; at other ranks it
  // stays empty.
  const auto room = RoomDeleteFromRow(*selected, session.member.rank < 3);
  if (!room) return services.dialogs.ShowError(kShortRow);
  if (!MayChangeRoom(session.member.rank, session.member.code, room->initiator))
    return services.dialogs.ShowMessage("您無此權限刪除此討論室!");
  // The Big5 room name is converted to UTF-8 before it goes into the question.
  if (!services.dialogs.Confirm(DeleteQuestion(Big5ToUtf8(room->name)))) return;
  link.Send(DeleteRoomMessage(room->id, session.member.code));
}
