// Highlighted code through the real highlight.js in Qt's JavaScript engine.
#include "platform/code_highlighter.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <optional>

#include "support/qt_wait.h"

namespace {

TEST(HighlightHtml, SpansBecomeRunsOfTheirInnermostClass) {
  QString text;
  std::vector<CodeRun> runs;
  ASSERT_TRUE(ParseHighlightHtml(
      QStringLiteral(
          "<span class=\"hljs-meta\">#<span class=\"hljs-meta-keyword\">include</span>"
          " &lt;a&gt;</span>\n<span class=\"hljs-keyword\">int</span> x = &quot;&amp;&#x27;;"),
      text, runs));
  EXPECT_EQ(text, QStringLiteral("#include <a>\nint x = \"&';"));
  ASSERT_EQ(runs.size(), 4u);
  auto run = [&](std::size_t i) {
    return std::make_tuple(runs[i].start, runs[i].length, runs[i].cls.toStdString());
  };
  EXPECT_EQ(run(0), std::make_tuple(0, 1, std::string("meta")));
  EXPECT_EQ(run(1), std::make_tuple(1, 7, std::string("meta-keyword")));
  EXPECT_EQ(run(2), std::make_tuple(8, 4, std::string("meta")));
  EXPECT_EQ(run(3), std::make_tuple(13, 3, std::string("keyword")));
  for (const char* bad : {"<b>x</b>", "<span class=\"a\">x", "x</span>", "&nbsp;", "&lt"})
    EXPECT_FALSE(ParseHighlightHtml(QString::fromLatin1(bad), text, runs)) << bad;
}

std::optional<HighlightedCode> HighlightNow(CodeHighlighter& h, const QString& code) {
  std::optional<HighlightedCode> got;
  h.Highlight(code, [&](const HighlightedCode& r) { got = r; });
  PumpUntil([&] { return got.has_value(); }, 10000);
  return got;
}

// The texts of the runs of one class.
std::vector<QString> RunsOf(const HighlightedCode& r, const QString& code, const char* cls) {
  std::vector<QString> out;
  for (const CodeRun& run : r.runs)
    if (run.cls == QLatin1String(cls)) out.push_back(code.mid(run.start, run.length));
  return out;
}

bool Contains(const std::vector<QString>& v, const char* s) {
  return std::find(v.begin(), v.end(), QString::fromLatin1(s)) != v.end();
}

TEST(CodeHighlighter, DetectsTheLanguageAndColoursItsKeywords) {
  // The README's install step brings the library; without it this test cannot show anything.
  ASSERT_TRUE(QFile::exists(CodeHighlighter::DefaultLibraryPath()))
      << "libjs-highlight.js is not installed";
  CodeHighlighter h;
  const QString cpp = QStringLiteral(
      "#include <vector>\n"
      "template <typename T>\n"
      "class Box {\n"
      " public:\n"
      "  void Add(const T& x) { items_.push_back(x); }\n"
      " private:\n"
      "  std::vector<T> items_;\n"
      "};\n");
  const auto c = HighlightNow(h, cpp);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->language, QStringLiteral("C++"));
  const auto keywords = RunsOf(*c, cpp, "keyword");
  EXPECT_TRUE(Contains(keywords, "class") && Contains(keywords, "template")) << keywords.size();

  const QString py = QStringLiteral(
      "def greet(names):\n"
      "    \"\"\"Say hello to each.\"\"\"\n"
      "    for name in names:\n"
      "        if name is not None:\n"
      "            print(f\"hello {name}\")\n"
      "    return len(names)\n");
  const auto p = HighlightNow(h, py);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->language, QStringLiteral("Python"));
  const auto pyKeywords = RunsOf(*p, py, "keyword");
  EXPECT_TRUE(Contains(pyKeywords, "def") && Contains(pyKeywords, "for") &&
              Contains(pyKeywords, "return"));
  EXPECT_EQ(h.highlighted(), 2);
}

TEST(CodeHighlighter, LargeCodeNoLibraryAndOlderRequestsArePlain) {
  CodeHighlighter h;
  const QString huge(1024 * 1024, QLatin1Char('x'));
  QElapsedTimer t;
  t.start();
  std::optional<HighlightedCode> got;
  h.Highlight(huge, [&](const HighlightedCode& r) { got = r; });
  ASSERT_TRUE(got.has_value());  // answered at once: never sent to the engine
  EXPECT_TRUE(got->language.isEmpty() && got->runs.empty());

  CodeHighlighter missing(QStringLiteral("/nonexistent/highlight.js"));
  const auto plain = HighlightNow(missing, QStringLiteral("int main() { return 0; }"));
  ASSERT_TRUE(plain.has_value());
  EXPECT_TRUE(plain->language.isEmpty() && plain->runs.empty());

  if (!QFile::exists(CodeHighlighter::DefaultLibraryPath())) return;
  std::optional<HighlightedCode> older, newer;
  h.Highlight(QStringLiteral("int a = 1;"), [&](const HighlightedCode& r) { older = r; });
  h.Highlight(QStringLiteral("import os\nprint(os.getcwd())\n"),
              [&](const HighlightedCode& r) { newer = r; });
  ASSERT_TRUE(older.has_value());  // superseded: answered plain at once
  EXPECT_TRUE(older->language.isEmpty());
  ASSERT_TRUE(PumpUntil([&] { return newer.has_value(); }, 10000));
  EXPECT_FALSE(newer->language.isEmpty());
}

TEST(CodeHighlighter, CodeNoGrammarRecognisesIsPlainWithoutALanguage) {
  ASSERT_TRUE(QFile::exists(CodeHighlighter::DefaultLibraryPath()))
      << "libjs-highlight.js is not installed";
  CodeHighlighter h;
  for (const char* text : {"just a few words, nothing more", "12345"}) {
    const auto r = HighlightNow(h, QString::fromLatin1(text));
    ASSERT_TRUE(r.has_value()) << text;
    EXPECT_EQ(r->language, QString()) << text;
    EXPECT_TRUE(r->runs.empty()) << text;
  }
  EXPECT_EQ(h.highlighted(), 0);
}

// Long enough that its detection takes seconds.
QString SlowCode(int variant) {
  QString code;
  for (int i = 0; i < 1500; ++i)
    code += QStringLiteral("int f%1_%2(int a) { return a * %2; }\n").arg(variant).arg(i);
  return code;
}

TEST(CodeHighlighter, SupersededRequestsNeverRunAndTheProcessLoadsTheLibraryOnce) {
  ASSERT_TRUE(QFile::exists(CodeHighlighter::DefaultLibraryPath()))
      << "libjs-highlight.js is not installed";
  const QString cpp = QStringLiteral("#include <string>\nclass A { std::string s; };\n");
  {
    CodeHighlighter first;  // a room window that has come and gone
    ASSERT_TRUE(HighlightNow(first, cpp).has_value());
  }
  CodeHighlighter h, other;  // two windows at once
  const int loads = h.LibraryLoads();
  EXPECT_GE(loads, 1);
  const int begun = h.DetectionsBegun();
  int plain = 0;
  // A member clicks through lines with long code, then stops at a short one.
  for (int variant = 0; variant < 4; ++variant)
    h.Highlight(SlowCode(variant),
                [&](const HighlightedCode& r) { plain += r.language.isEmpty(); });
  const auto newest = HighlightNow(h, cpp);
  EXPECT_EQ(plain, 4);  // the superseded ones were answered, plain
  ASSERT_TRUE(newest.has_value());
  EXPECT_EQ(newest->language, QStringLiteral("C++"));  // within its own time limit
  // A request may begin while it is the newest, but those superseded while they waited
  // never do: of the five, not all began (the thread is free again only after an
  // interrupted detection has wound down, by when several newer ones have come).
  EXPECT_LT(h.DetectionsBegun() - begun, 5);
  const auto fromOther = HighlightNow(other, cpp);
  ASSERT_TRUE(fromOther.has_value());
  EXPECT_EQ(fromOther->language, QStringLiteral("C++"));
  EXPECT_EQ(other.LibraryLoads(), loads);
}

}  // namespace
