#pragma once
// Colours for attached code: highlight.js (Debian's libjs-highlight.js) run in Qt's
// JavaScript engine on a thread of its own, with the language detected automatically among
// those members paste. One engine and thread serve every highlighter of the process, and the
// library is loaded into it once, the first time it is needed; the window never waits for
// it. Code over 64 KiB, a detection that takes too long, code no language is found in, or no
// library at all give plain text.

#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <vector>

// A stretch of the code in one of highlight.js's classes ("keyword", "string", ...).
struct CodeRun {
  int start = 0;
  int length = 0;
  QString cls;
};

struct HighlightedCode {
  QString language;  // the detected language's name for people ("C++"); empty when plain
  std::vector<CodeRun> runs;
};

// The text and the innermost class of each stretch of highlight.js's HTML ("<span
// class="hljs-keyword">int</span> a;"). False when the HTML is not of that shape.
bool ParseHighlightHtml(const QString& html, QString& text, std::vector<CodeRun>& runs);

// "C++" for "cpp", "Pascal" for "delphi", ...; the name itself when it has no other.
QString LanguageDisplayName(const QString& hljsName);

class HighlightEngine;

class CodeHighlighter : public QObject {
  Q_OBJECT

 public:
  static constexpr int kLargestCode = 64 * 1024;  // bytes of UTF-8
  static constexpr int kDetectionLimitMs = 1500;  // from the start of the detection
  static QString DefaultLibraryPath();

  explicit CodeHighlighter(const QString& libraryPath = DefaultLibraryPath(),
                           QObject* parent = nullptr);
  ~CodeHighlighter() override;

  using Done = std::function<void(const HighlightedCode&)>;
  // Asks for the colours of `code`; `done` runs later on this thread, once. A newer request
  // cuts an older one short (its `done` gets plain text), whether it runs or still waits.
  void Highlight(const QString& code, Done done);

  // Requests answered so far with colours (for tests and the benchmark).
  int highlighted() const { return highlighted_; }
  // Of the engine that every highlighter of this library shares: times the library was
  // loaded into it, and detections begun.
  int LibraryLoads() const;
  int DetectionsBegun() const;

 private:
  void OnBegun(quint64 id);
  void OnFinished(quint64 id, const QString& language, const QString& html);
  void OnTimeUp(quint64 id);
  void Answer(quint64 id, const HighlightedCode& result);

  HighlightEngine& engine_;
  quint64 pendingId_ = 0;
  Done pending_;
  int highlighted_ = 0;
};
