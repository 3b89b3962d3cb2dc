#pragma once
// The owner drawing of the room window's two lists.

#include <QPixmap>
#include <cstddef>
#include <functional>
#include <vector>

#include "ui/report_view.h"

class MessageList;
class ScrollingListView;

// The message list's columns: time, speaker, code mark, text, and the hidden ID, FC, BC.
std::vector<ReportColumn> MessageListColumns();

QPixmap MemberListBackground();
QPixmap MessageListBackground();

void ApplyMemberListLook(ReportView& view, const QPixmap& background);
// imageIndex gives a row's emoticon (0 or below: none); marked, whether the row addresses
// the member (it stands out).
void ApplyMessageListLook(ReportView& view, const QPixmap& background,
                          std::function<int(std::size_t row)> imageIndex,
                          std::function<bool(std::size_t row)> marked = {});

// The message list over `messages`, its four shown columns of fixed width, drawn as above.
ScrollingListView* NewMessageList(QWidget* parent, MessageList& messages);
// Widens the four shown columns to what their texts take in the view's font, never below
// their design widths.
void FitMessageColumns(ReportView& view);
