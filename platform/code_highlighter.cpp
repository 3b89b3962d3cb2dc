#include "platform/code_highlighter.h"

#include <QFile>
#include <QJSEngine>
#include <QJSValue>
#include <QLoggingCategory>
#include <QTimer>

namespace {

// The languages members paste; detection chooses among these only (faster, fewer mistakes).
// C++ before C: on a tie the first wins, and C++ code often scores the same as C.
const char* const kLanguages[] = {
    "cpp", "c",      "python",   "delphi", "java",       "javascript", "bash",  "shell",
    "sql", "csharp", "php",      "ruby",   "go",         "rust",       "perl",  "xml",
    "css", "json",   "makefile", "kotlin", "typescript", "lua",        "x86asm"};

}  // namespace

// Lives on the highlighter's thread: the engine is made there, on the first request.
class HighlightWorker : public QObject {
  Q_OBJECT

 public:
  explicit HighlightWorker(QString libraryPath) : libraryPath_(std::move(libraryPath)) {}
  ~HighlightWorker() override { delete engine_; }

  // Safe from any thread: stops the detection that runs now.
  void Interrupt() {
    if (QJSEngine* e = engineForInterrupt_.load()) e->setInterrupted(true);
  }

  void Run(quint64 id, const QString& code) {
    if (!Load()) {
      emit finished(id, QString(), QString());
      return;
    }
    engine_->setInterrupted(false);
    QJSValue result = highlightAuto_.call({QJSValue(code), languages_});
    if (result.isError() || engine_->isInterrupted()) {
      engine_->setInterrupted(false);
      emit finished(id, QString(), QString());
      return;
    }
    emit finished(id, result.property(QStringLiteral("language")).toString(),
                  result.property(QStringLiteral("value")).toString());
  }

 signals:
  void finished(quint64 id, const QString& language, const QString& html);

 private:
  bool Load() {
    if (engine_) return ready_;
    engine_ = new QJSEngine;
    QFile file(libraryPath_);
    if (!file.open(QIODevice::ReadOnly)) return ready_ = false;
    // The library looks for a browser's globals; a console it may warn on.
    engine_->evaluate(QStringLiteral(
        "var window = this; var self = this;"
        "var console = {log: function() {}, warn: function() {}, error: function() {},"
        " info: function() {}};"));
    const QJSValue loaded = engine_->evaluate(QString::fromUtf8(file.readAll()), libraryPath_);
    const QJSValue hljs = engine_->globalObject().property(QStringLiteral("hljs"));
    if (loaded.isError() || !hljs.isObject()) return ready_ = false;
    highlightAuto_ = hljs.property(QStringLiteral("highlightAuto"));
    languages_ = engine_->newArray(static_cast<uint>(std::size(kLanguages)));
    uint n = 0;
    for (const char* name : kLanguages) {
      // Only those this copy of the library has: an unknown one would stop the detection.
      const QJSValue known =
          hljs.property(QStringLiteral("getLanguage")).call({QString::fromLatin1(name)});
      if (!known.isUndefined()) languages_.setProperty(n++, QString::fromLatin1(name));
    }
    ready_ = highlightAuto_.isCallable();
    // Interrupts reach detections only: an interrupted load would leave no library at all.
    if (ready_) engineForInterrupt_ = engine_;
    return ready_;
  }

  QString libraryPath_;
  QJSEngine* engine_ = nullptr;
  std::atomic<QJSEngine*> engineForInterrupt_{nullptr};
  QJSValue highlightAuto_, languages_;
  bool ready_ = false;
};

QString CodeHighlighter::DefaultLibraryPath() {
  return QStringLiteral("/usr/share/javascript/highlight.js/highlight.min.js");
}

CodeHighlighter::CodeHighlighter(QString libraryPath, QObject* parent)
    : QObject(parent), worker_(new HighlightWorker(std::move(libraryPath))) {
  // The library's own style draws compiler remarks for every load; they say nothing to us.
  QLoggingCategory::setFilterRules(QStringLiteral("qt.qml.compiler=false"));
  worker_->moveToThread(&thread_);
  connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
  connect(this, &CodeHighlighter::runOnWorker, worker_, &HighlightWorker::Run);
  connect(worker_, &HighlightWorker::finished, this, &CodeHighlighter::OnFinished);
  thread_.setObjectName(QStringLiteral("code highlighter"));
  thread_.start(QThread::LowPriority);
}

CodeHighlighter::~CodeHighlighter() {
  worker_->Interrupt();
  thread_.quit();
  thread_.wait();
}

void CodeHighlighter::Highlight(const QString& code, Done done) {
  if (pending_) {
    // A newer request: the older one gets plain text now, and its detection stops.
    worker_->Interrupt();
    Answer(pendingId_, HighlightedCode{});
  }
  const quint64 id = ++lastId_;
  if (code.isEmpty() || code.toUtf8().size() > kLargestCode) {
    done(HighlightedCode{});
    return;
  }
  pendingId_ = id;
  pending_ = std::move(done);
  emit runOnWorker(id, code);
  QTimer::singleShot(kDetectionLimitMs, this, [this, id] { OnTimeUp(id); });
}

void CodeHighlighter::OnTimeUp(quint64 id) {
  if (!pending_ || pendingId_ != id) return;
  worker_->Interrupt();
  Answer(id, HighlightedCode{});
}

void CodeHighlighter::OnFinished(quint64 id, const QString& language, const QString& html) {
  if (!pending_ || pendingId_ != id) return;  // answered already (time up, or superseded)
  HighlightedCode result;
  QString text;
  if (!language.isEmpty() && ParseHighlightHtml(html, text, result.runs)) {
    result.language = LanguageDisplayName(language);
    ++highlighted_;
  } else {
    result.runs.clear();
  }
  Answer(id, result);
}

void CodeHighlighter::Answer(quint64 id, const HighlightedCode& result) {
  if (!pending_ || pendingId_ != id) return;
  Done done = std::move(pending_);
  pending_ = nullptr;
  done(result);
}

bool ParseHighlightHtml(const QString& html, QString& text, std::vector<CodeRun>& runs) {
  text.clear();
  runs.clear();
  std::vector<QString> open;  // the classes of the spans we are in, innermost last
  int runStart = 0;
  auto closeRun = [&] {
    if (!open.empty() && text.size() > runStart && !open.back().isEmpty())
      runs.push_back({runStart, static_cast<int>(text.size()) - runStart, open.back()});
    runStart = static_cast<int>(text.size());
  };
  const QString spanOpen = QStringLiteral("<span class=\"");
  for (qsizetype i = 0; i < html.size();) {
    const QChar c = html[i];
    if (c == QLatin1Char('<')) {
      if (html.mid(i, spanOpen.size()) == spanOpen) {
        const qsizetype end = html.indexOf(QLatin1String("\">"), i + spanOpen.size());
        if (end < 0) return false;
        closeRun();
        QString cls = html.mid(i + spanOpen.size(), end - i - spanOpen.size());
        if (cls.startsWith(QLatin1String("hljs-"))) cls = cls.mid(5);
        open.push_back(cls.section(QLatin1Char(' '), 0, 0));
        i = end + 2;
      } else if (html.mid(i, 7) == QLatin1String("</span>")) {
        if (open.empty()) return false;
        closeRun();
        open.pop_back();
        i += 7;
      } else {
        return false;
      }
    } else if (c == QLatin1Char('&')) {
      const qsizetype semi = html.indexOf(QLatin1Char(';'), i);
      if (semi < 0) return false;
      const QString entity = html.mid(i + 1, semi - i - 1);
      if (entity == QLatin1String("lt"))
        text += QLatin1Char('<');
      else if (entity == QLatin1String("gt"))
        text += QLatin1Char('>');
      else if (entity == QLatin1String("amp"))
        text += QLatin1Char('&');
      else if (entity == QLatin1String("quot"))
        text += QLatin1Char('"');
      else if (entity == QLatin1String("#x27") || entity == QLatin1String("#39"))
        text += QLatin1Char('\'');
      else
        return false;
      i = semi + 1;
    } else {
      text += c;
      ++i;
    }
  }
  closeRun();
  return open.empty();
}

QString LanguageDisplayName(const QString& hljsName) {
  static const std::pair<const char*, const char*> kNames[] = {{"c", "C"},
                                                               {"cpp", "C++"},
                                                               {"python", "Python"},
                                                               {"delphi", "Pascal"},
                                                               {"java", "Java"},
                                                               {"javascript", "JavaScript"},
                                                               {"bash", "Shell"},
                                                               {"shell", "Shell"},
                                                               {"sql", "SQL"},
                                                               {"csharp", "C#"},
                                                               {"php", "PHP"},
                                                               {"ruby", "Ruby"},
                                                               {"go", "Go"},
                                                               {"rust", "Rust"},
                                                               {"perl", "Perl"},
                                                               {"xml", "HTML/XML"},
                                                               {"css", "CSS"},
                                                               {"json", "JSON"},
                                                               {"makefile", "Makefile"},
                                                               {"kotlin", "Kotlin"},
                                                               {"typescript", "TypeScript"},
                                                               {"lua", "Lua"},
                                                               {"x86asm", "x86 assembly"}};
  for (const auto& [name, shown] : kNames)
    if (hljsName == QLatin1String(name)) return QString::fromUtf8(shown);
  return hljsName;
}

#include "code_highlighter.moc"
