// The room editor dialog offscreen: its quick buttons, its close checks and its masked fields.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>

#include "editor_fixture.h"
#include "lobby/room_editor.h"

namespace {

class EditorTest : public ::testing::Test, protected EditorServices {
 protected:
  // Masked fields take raw text through SetText, where blank places are spaces, as Text() returns
  // them.
  void Fill(const char* name, const char* openDate, const char* openTime, const char* closeDate,
            const char* closeTime, const char* password = "") {
    form.nameInput->setText(QString::fromUtf8(name));
    form.openDateInput->SetText(openDate);
    form.openTimeInput->SetText(openTime);
    form.closeDateInput->SetText(closeDate);
    form.closeTimeInput->SetText(closeTime);
    form.passwordInput->setText(QString::fromUtf8(password));
  }
  // Presses OK; true when the dialog closed.
  bool PressOk() {
    // QDialog::Rejected is 0, so a result left at Accepted by an earlier press cannot make this
    // press look successful.
    form.setResult(0);
    form.okButton->click();
    return form.result() == QDialog::Accepted;
  }
  std::string Closing() const {
    return form.closeDateInput->Text() + " " + form.closeTimeInput->Text();
  }

  // Built from the fixture's services, so the form sees the pinned clock and reports through the
  // recorded dialogs.
  RoomEditor form{services};
};

TEST_F(EditorTest, StartsBlankWithItsDesignTexts) {
  EXPECT_EQ(form.windowTitle(), QStringLiteral("建立新的討論室"));
  EXPECT_EQ(form.size(), QSize(460, 226));
  // Text() gives blank mask places as spaces, while the widget's visible text() shows them as
  // underscores.
  EXPECT_EQ(form.openDateInput->Text(), "    /  /  ");
  EXPECT_EQ(form.openTimeInput->Text(), "  :  ");
  EXPECT_EQ(form.openDateInput->text(), QStringLiteral("____/__/__"));
  EXPECT_EQ(form.passwordInput->echoMode(), QLineEdit::Password);
  EXPECT_TRUE(form.okButton->isDefault());
  EXPECT_EQ(form.closeInAMonthButton->text(), QStringLiteral("一個月後關閉"));
  EXPECT_EQ(form.closeInAnHourButton->focusPolicy(), Qt::NoFocus);
}

TEST_F(EditorTest, ClosingButtonsAddTheirOffsetToTheOpening) {
  struct Case {
    const char* openDate;
    const char* openTime;
    // A pointer to member lets one table drive every closing button on the same form.
    QPushButton* RoomEditor::*button;
    const char* closeDate;
    const char* closeTime;
  } cases[] = {
      {"2002/01/31", "08:00", &RoomEditor::closeInAMonthButton, "2002/03/02", "08:00"},
      {"2002/07/16", "23:30", &RoomEditor::closeInAnHourButton, "2002/07/17", "00:30"},
      {"2002/07/16", "08:00", &RoomEditor::closeInTwoHoursButton, "2002/07/16", "10:00"},
      {"2002/07/16", "22:00", &RoomEditor::closeInFourHoursButton, "2002/07/17", "02:00"},
      {"2002/12/31", "08:00", &RoomEditor::closeInADayButton, "2003/01/01", "08:00"},
      {"2002/02/25", " 8:00", &RoomEditor::closeInAWeekButton, "2002/03/04", "08:00"},
      // A blank opening date counts from now, 2002/07/16 08:05:09.
      {"    /  /  ", "  :  ", &RoomEditor::closeInAnHourButton, "2002/07/16", "09:05"},
      {"    /  /  ", "23:00", &RoomEditor::closeInAMonthButton, "2002/08/15", "08:05"},
  };
  // A month counts as 30 days: 2002/01/31 becomes 2002/03/02, and 07/16 becomes 08/15. Hour
  // offsets roll over midnight into the next day, and " 8:00" is read as 08:00. A blank date
  // ignores the time field and starts from now with seconds dropped, so 08:05:09 plus an hour
  // gives 09:05.
  for (const auto& c : cases) {
    Fill("Qt", c.openDate, c.openTime, "", "");
    (form.*c.button)->click();
    EXPECT_EQ(Closing(), std::string(c.closeDate) + " " + c.closeTime)
        << c.openDate << " " << c.openTime << " " << (form.*c.button)->text().toStdString();
  }
  EXPECT_TRUE(dialogs.errors.empty());
}

TEST_F(EditorTest, AnOpeningThatIsNoDateTimeIsAConversionErrorAndChangesNothing) {
  // The openings are a blank time, February 30 and a blank month. None is a real date and time, so
  // each raises exactly one conversion error and leaves the closing as filled.
  for (auto [date, time] : {std::pair{"2002/07/16", "  :  "}, std::pair{"2002/02/30", "08:00"},
                            std::pair{"2002/  /16", "08:00"}}) {
    dialogs.errors.clear();
    Fill("Qt", date, time, "2002/08/01", "10:00");
    form.closeInTwoHoursButton->click();
    EXPECT_EQ(dialogs.errors.size(), 1u) << date << " " << time;
    EXPECT_EQ(Closing(), "2002/08/01 10:00");
  }
  // The first case fails on the blank two-place hour of "  :  ", and the message quotes that part.
  EXPECT_EQ(dialogs.errors.front(), "'  ' is not a valid integer value");
}

TEST_F(EditorTest, OpenNowFillsTwoDigitParts) {
  form.openNowButton->click();
  EXPECT_EQ(form.openDateInput->Text(), "2002/07/16");
  EXPECT_EQ(form.openTimeInput->Text(), "08:05");
  // The visible text is zero-padded as well, not just Text().
  EXPECT_EQ(form.openTimeInput->text(), QStringLiteral("08:05"));
}

TEST_F(EditorTest, CloseQueryReportsTheFirstFailingCheck) {
  struct Case {
    const char *name, *openDate, *openTime, *closeDate, *closeTime, *message;
  } cases[] = {
      {"  \t ", "bad", "", "", "", "必需輸入討論室名稱!"},
      {"Qt", "2002/02/29", "08:00", "2002/07/17", "22:30", "開始日期錯誤"},
      {"Qt", "", "08:00", "2002/07/17", "22:30", "開始日期錯誤"},
      {"Qt", "2002/07/16", "24:00", "2002/07/17", "22:30", "開始時間錯誤!"},
      {"Qt", "2002/07/16", " 8:00", "2002/07/17", "22:30", "開始時間錯誤!"},
      {"Qt", "2002/07/16", "08:00", "2002/13/01", "22:30", "結束日期錯誤!"},
      {"Qt", "2002/07/16", "08:00", "2002/07/17", "12:60", "結束時間錯誤!"},
      {"Qt", "2002/07/17", "08:00", "2002/07/16", "22:30", "結束時間不可在開始時間之前!"},
      // Past checks come after the order check: now is 2002/07/16 08:05:09.
      {"Qt", "2002/07/16", "07:00", "2002/07/16", "08:04", "結束時間不可為過去時間!"},
      {"Qt", "2002/07/16", "07:00", "2002/07/16", "08:05", "結束時間不可為過去時間!"},
  };
  // The checks run in a fixed order and stop at the first failure, with exactly one message. Name
  // blank after trimming comes first, then the opening date (2002/02/29 fails, since 2002 is no
  // leap year) and the opening time. 24:00 and a leading blank both fail there, unlike with the
  // quick buttons. Then come the closing date and time, closing before opening, and closing in the
  // past. Now is 08:05:09, so 08:05 is already past.
  for (const auto& c : cases) {
    dialogs.shown.clear();
    Fill(c.name, c.openDate, c.openTime, c.closeDate, c.closeTime);
    EXPECT_FALSE(PressOk()) << c.message;
    EXPECT_EQ(dialogs.shown, std::vector<std::string>{c.message});
  }
  // The name was trimmed in place; the other fields stay as they were.
  Fill("  \t ", "2002/07/16", "08:00", "2002/07/17", "22:30");
  // The press fails on the blank name; what matters here is the trimmed name field.
  PressOk();
  EXPECT_EQ(form.nameInput->text(), QString());
  EXPECT_EQ(form.closeTimeInput->Text(), "22:30");
  // No failing case ever got as far as the password question.
  EXPECT_TRUE(dialogs.asked.empty());
}

TEST_F(EditorTest, CloseQueryLetsGoodFieldsThrough) {
  // An equal opening and closing passes the order check, and 08:06 lies after 08:05:09, so the
  // closing is not past.
  Fill(" Qt ", "2002/07/16", "08:06", "2002/07/16", "08:06");  // equal, in the next minute
  EXPECT_TRUE(PressOk());
  EXPECT_EQ(form.RoomName(), "Qt");
  // Only the closing must be in the future. An all-blank password trims to empty, so no password
  // question is asked.
  Fill("Qt", "2001/01/01", "00:00", "2002/07/16", "08:06", "   ");  // opening in the past
  EXPECT_TRUE(PressOk());
  EXPECT_EQ(form.Password(), "");
  EXPECT_TRUE(dialogs.shown.empty());
  EXPECT_TRUE(dialogs.asked.empty());
}

TEST_F(EditorTest, PasswordQuestionDecides) {
  Fill("Qt", "2002/07/16", "08:00", "2002/07/17", "22:30", " pw ");
  // The question is asked on each OK. The first answer, No, keeps the dialog open with the
  // password already trimmed to "pw", and the second, Yes, accepts it.
  dialogs.confirmAnswers = {false, true};
  EXPECT_FALSE(PressOk());
  EXPECT_EQ(form.passwordInput->text(), QStringLiteral("pw"));
  EXPECT_TRUE(PressOk());
  ASSERT_EQ(dialogs.asked.size(), 2u);
  EXPECT_EQ(dialogs.asked[0],
            "若您輸入密碼欄位,所有進入此討論室的會員必需有密碼才能進入,確定要有密碼嗎?");
  EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(EditorTest, CancelClosesWithoutChecks) {
  Fill("", "", "", "", "");
  // -1 differs from Rejected, so the next check shows that the cancel click itself set the result.
  form.setResult(-1);
  form.cancelButton->click();
  EXPECT_EQ(form.result(), QDialog::Rejected);
  // Escape on the closed form must not trigger any field check either.
  SendKey(&form, Qt::Key_Escape);
  EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(EditorTest, EnterPressesTheFocusedButtonAndElsewhereTheDefaultOne) {
  Fill("", "", "", "", "");
  form.show();
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  form.nameInput->setFocus();
  // Return in a line edit goes to the default OK button, so the name check runs and the dialog
  // stays open.
  QTest::keyClick(form.nameInput, Qt::Key_Return);
  EXPECT_EQ(dialogs.shown, std::vector<std::string>{"必需輸入討論室名稱!"});  // "確定" checked
  EXPECT_TRUE(form.isVisible());

  dialogs.shown.clear();
  form.cancelButton->setFocus();
  form.setResult(-1);
  // With the cancel button focused, Return presses it instead of the default button.
  QTest::keyClick(form.cancelButton, Qt::Key_Return);
  EXPECT_EQ(form.result(), QDialog::Rejected);
  EXPECT_TRUE(dialogs.shown.empty());  // cancelled: no check ran
}

class MaskEditTest : public ::testing::Test, protected EditorServices {
 protected:
  // Bare masked fields outside any editor; their refusals go to the fixture's recorded dialogs.
  MaskEdit date{kDateMask, dialogs};
  MaskEdit time{kTimeMask, dialogs};
};

TEST_F(MaskEditTest, TypingFillsPlacesAndSkipsSeparators) {
  SendFocus(&date, QEvent::FocusIn);
  date.setCursorPosition(0);
  // Each digit fills the next place and the separators are stepped over. The refused letter uses
  // no place.
  TypeKeys(&date, QStringLiteral("2002x0716"));  // the x is refused
  EXPECT_EQ(date.Text(), "2002/07/16");
  // Backspace blanks the place before the cursor without shifting later text. Clearing the last
  // day digit, stepping left twice to just after the month, then clearing the month's second digit
  // gives "2002/0 /1 ".
  SendKey(&date, Qt::Key_Backspace);
  SendKey(&date, Qt::Key_Left);
  SendKey(&date, Qt::Key_Left);
  SendKey(&date, Qt::Key_Backspace);
  EXPECT_EQ(date.Text(), "2002/0 /1 ");
  EXPECT_EQ(date.text(), QStringLiteral("2002/0_/1_"));
  date.selectAll();
  // Typing over a whole selection blanks every place and then fills the first one.
  TypeKeys(&date, QStringLiteral("1"));
  EXPECT_EQ(date.Text(), "1   /  /  ");
  date.selectAll();
  // Cutting the whole selection blanks every place and keeps the separators.
  SendKey(&date, Qt::Key_X, QStringLiteral("\x18"), Qt::ControlModifier);
  EXPECT_EQ(date.Text(), "    /  /  ");
}

TEST_F(MaskEditTest, LeavingWithARequiredDigitUnfilledIsRefused) {
  // Second hour digit and both minute digits are required; the first hour digit is not.
  struct Case {
    QString keys;
    bool refused;
  } cases[] = {{"8", true}, {" 805", false}, {"08:5", true}, {"0805", false}};
  for (const auto& c : cases) {
    dialogs.errors.clear();
    time.SetText("");
    SendFocus(&time, QEvent::FocusIn);
    time.setCursorPosition(0);
    TypeKeys(&time, c.keys);
    SendFocus(&time, QEvent::FocusOut);
    // The refusal is decided at focus-out but reported later from the event loop. It stays pending
    // until processEvents runs, then its error shows and the flag clears.
    EXPECT_EQ(time.RefusalPending(), c.refused) << c.keys.toStdString();
    QCoreApplication::processEvents();
    EXPECT_EQ(dialogs.errors, c.refused ? std::vector<std::string>{MaskEdit::kInvalidInput}
                                        : std::vector<std::string>{})
        << c.keys.toStdString();
    EXPECT_FALSE(time.RefusalPending());
  }
}

TEST_F(MaskEditTest, OnlyAnEditedFieldRefusesAndEscapeAbandonsTheEdit) {
  SendFocus(&time, QEvent::FocusIn);
  // A field that was never edited is not checked on leaving, even though its required places are
  // blank.
  SendFocus(&time, QEvent::FocusOut);  // blank but untouched
  SendFocus(&date, QEvent::FocusIn);
  TypeKeys(&date, QStringLiteral("20"));
  SendFocus(&date, QEvent::FocusOut);  // no required places
  QCoreApplication::processEvents();
  EXPECT_TRUE(dialogs.errors.empty());

  time.SetText("10:30");
  SendFocus(&time, QEvent::FocusIn);
  time.setCursorPosition(3);
  SendKey(&time, Qt::Key_Delete);
  EXPECT_EQ(time.Text(), "10: 0");
  // Escape restores the text the field held when focus arrived, so the later focus-out sees no
  // edit and refuses nothing.
  SendKey(&time, Qt::Key_Escape);
  EXPECT_EQ(time.Text(), "10:30");
  SendFocus(&time, QEvent::FocusOut);
  QCoreApplication::processEvents();
  EXPECT_TRUE(dialogs.errors.empty());
}

TEST_F(EditorTest, AClickThatLeavesARefusingFieldClosesNothing) {
  Fill("Qt", "2002/07/16", "08:00", "2002/07/17", "22:30");
  SendFocus(form.openTimeInput, QEvent::FocusIn);
  form.openTimeInput->setCursorPosition(3);
  SendKey(form.openTimeInput, Qt::Key_Delete);
  // Leaving by mouse with a required place blank leaves a refusal pending. While it is pending, OK
  // neither closes the form nor shows a check message, and the field's own error appears once
  // events are processed.
  SendFocus(form.openTimeInput, QEvent::FocusOut, Qt::MouseFocusReason);
  EXPECT_FALSE(PressOk());
  EXPECT_TRUE(dialogs.shown.empty());
  QCoreApplication::processEvents();
  EXPECT_EQ(dialogs.errors, std::vector<std::string>{MaskEdit::kInvalidInput});
}

}  // namespace
