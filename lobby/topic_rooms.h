#pragma once
// Creating, modifying and deleting topic rooms: the lobby's three buttons under its
// topic-room view call these. Nothing waits for a reply; the view changes with the
// server's next room list.

#include <string>

#include "lists/rows.h"
#include "net/link.h"
#include "platform/services.h"
#include "session/session.h"

class QWidget;

// Open the room editor (empty, or filled with Big5 texts) and send "CR" or the full "ER"
// when it closes with OK; true when sent. The editor exists only during the call, modal
// to `owner` (the lobby), which it blocks while it is open; the session's windows name it
// meanwhile.
bool RequestCreateRoom(Session& session, Link& link, Services& services, QWidget* owner);
bool RequestModifyRoom(Session& session, Link& link, Services& services, QWidget* owner,
                       const std::string& roomId, const std::string& name,
                       const std::string& openDate, const std::string& openTime,
                       const std::string& closeDate, const std::string& closeTime,
                       const std::string& password);

// "建立新專題討論室"
void CreateTopicRoomClick(Session& session, Link& link, Services& services, QWidget* owner);
// "修改專題討論室": the full "ER", then the short one.
void ModifyTopicRoomClick(Session& session, const RowList& topicView, Link& link,
                          Services& services, QWidget* owner);
// "刪除專題討論室": "DR" after the member confirms.
void DeleteTopicRoomClick(Session& session, const RowList& topicView, Link& link,
                          Services& services);
