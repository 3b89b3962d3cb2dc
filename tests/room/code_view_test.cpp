/*
 * Checks that CodeView breaks long lines into rows no wider than kFoldWidth for display only,
 * while code() and copies give the text as it was set. ShownPosition maps a position in the code
 * to the same character in the shown document, which has extra breaks at the folds. Copied selects
 * through that mapping and reads the clipboard.
 */
#include "room/code_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QTextBlock>

namespace {

constexpr int kFold = CodeView::kFoldWidth;

// Both ends go through ShownPosition; raw code offsets would land off by the fold breaks before
// them.
QString Copied(CodeView& view, int from, int to) {
  QTextCursor c(view.document());
  c.setPosition(view.ShownPosition(from));
  c.setPosition(view.ShownPosition(to), QTextCursor::KeepAnchor);
  view.setTextCursor(c);
  view.copy();
  return QApplication::clipboard()->text();
}

// A line of 2 × kFold + 10 characters fills two full rows and a 10-character third. With the other
// lines that makes six blocks, the last one empty. Each copy must equal the same slice of the
// code, so fold breaks never reach the clipboard.
TEST(CodeView, LongLinesAreFoldedOnlyForTheEyeAndCopiesGiveTheCodeAsItCame) {
  const QString longLine = QString(kFold * 2 + 10, QLatin1Char('a'));
  const QString code = QStringLiteral("int x;\n") + longLine + QStringLiteral("\nend\n");
  CodeView view;
  view.SetCode(code);
  EXPECT_EQ(view.code(), code);
  EXPECT_EQ(view.blockCount(), 6);  // "int x;", three rows of the long line, "end", ""
  for (QTextBlock b = view.document()->begin(); b.isValid(); b = b.next())
    EXPECT_LE(b.text().size(), kFold);

  struct Case {
    const char* name;
    int from, to;
  };
  // 7 is the length of "int x;\n", where the long line begins.
  const int longStart = 7;
  const Case cases[] = {
      {"everything", 0, static_cast<int>(code.size())},
      {"across both folds and the lines around", 3, longStart + kFold * 2 + 12},
      {"ending right at a fold", longStart + 5, longStart + kFold},
      {"starting right at a fold", longStart + kFold, longStart + kFold + 7},
      {"a short line alone", 0, 6},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Copied(view, c.from, c.to), code.mid(c.from, c.to - c.from)) << c.name;

  // Shown text and code agree at every position the colours use.
  const QString shown = view.toPlainText();
  for (int p : {0, 6, longStart, longStart + kFold - 1, longStart + kFold,
                longStart + kFold * 2 + 9, static_cast<int>(code.size()) - 1})
    EXPECT_EQ(shown[view.ShownPosition(p)], code[p]) << "code position " << p;
}

// kFold − 1 plain characters come first, so a cut at kFold would separate the pair's halves.
// Instead the whole pair moves to the second row.
TEST(CodeView, AFoldNeverSplitsACharacterOutsideTheBasicPlane) {
  // U+1F600 as a surrogate pair straddling the fold width.
  const QString face = QString::fromUcs4(U"\U0001F600");
  const QString code = QString(kFold - 1, QLatin1Char('b')) + face + QStringLiteral("tail");
  CodeView view;
  view.SetCode(code);
  ASSERT_EQ(view.blockCount(), 2);
  EXPECT_EQ(view.document()->lastBlock().text(), face + QStringLiteral("tail"));
  EXPECT_EQ(Copied(view, 0, static_cast<int>(code.size())), code);

  view.ClearCode();
  EXPECT_TRUE(view.code().isEmpty());
  EXPECT_TRUE(view.toPlainText().isEmpty());
}

}  // namespace
