#include "platform/code_highlighter.h"

#include <QCoreApplication>
#include <QFile>
#include <QJSEngine>
#include <QJSValue>
#include <QLoggingCategory>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <map>
#include <mutex>
#include <set>

namespace {

// The languages members paste; detection chooses among these only (faster, fewer mistakes).
// C++ before C: on a tie the first wins, and C++ code often scores the same as C.
const char* const kLanguages[] = {
    "cpp", "c",      "python",   "delphi", "java",       "javascript", "bash",  "shell",
    "sql", "csharp", "php",      "ruby",   "go",         "rust",       "perl",  "xml",
    "css", "json",   "makefile", "kotlin", "typescript", "lua",        "x86asm"};

}  // namespace

// Lives on the engine's thread: the JavaScript engine is made there, on the first request.
class HighlightWorker : public QObject {
  Q_OBJECT

 public:
  explicit HighlightWorker(QString libraryPath) : libraryPath_(std::move(libraryPath)) {}
  ~HighlightWorker() override { delete engine_; }

  // Safe from any thread: the request may run.
  void Want(quint64 id) {
    std::lock_guard lock(mutex_);
    wanted_.insert(id);
  }

  // Safe from any thread: the request is no longer wanted. Not yet begun, it never runs;
  // running, its detection stops.
  void Drop(quint64 id) {
    std::lock_guard lock(mutex_);
    wanted_.erase(id);
    if (id != 0 && running_ == id) engine_->setInterrupted(true);
  }

  // Safe from any thread: nothing more is wanted; what runs stops.
  void DropAll() {
    std::lock_guard lock(mutex_);
    wanted_.clear();
    if (running_) engine_->setInterrupted(true);
  }

  void Run(quint64 id, const QString& code) {
    if (!Wanted(id)) return;  // superseded while it waited: nobody waits for its answer
    if (!Load()) {
      emit finished(id, QString(), QString());
      return;
    }
    {
      std::lock_guard lock(mutex_);
      if (!wanted_.contains(id)) return;
      // Under the lock with the check: a Drop from now on interrupts this very detection.
      engine_->setInterrupted(false);
      running_ = id;
    }
    ++detectionsBegun_;
    emit begun(id);
    QJSValue result = highlightAuto_.call({QJSValue(code), languages_});
    bool dropped;
    {
      std::lock_guard lock(mutex_);
      running_ = 0;
      dropped = !wanted_.erase(id);
    }
    if (dropped || result.isError()) {
      emit finished(id, QString(), QString());
      return;
    }
    // highlight.js 9 leaves the language undefined when no grammar recognises the code.
    const QJSValue language = result.property(QStringLiteral("language"));
    emit finished(id, language.isString() ? language.toString() : QString(),
                  result.property(QStringLiteral("value")).toString());
  }

  // Safe from any thread.
  int LibraryLoads() const { return libraryLoads_.load(); }
  int DetectionsBegun() const { return detectionsBegun_.load(); }

 signals:
  void begun(quint64 id);
  void finished(quint64 id, const QString& language, const QString& html);

 private:
  bool Wanted(quint64 id) {
    std::lock_guard lock(mutex_);
    return wanted_.contains(id);
  }

  bool Load() {
    if (loaded_) return ready_;
    loaded_ = true;
    QFile file(libraryPath_);
    if (!file.open(QIODevice::ReadOnly)) return ready_ = false;
    ++libraryLoads_;
    auto* engine = new QJSEngine;
    {
      std::lock_guard lock(mutex_);
      engine_ = engine;
    }
    // The library looks for a browser's globals; a console it may warn on.
    engine->evaluate(QStringLiteral(
        "var window = this; var self = this;"
        "var console = {log: function() {}, warn: function() {}, error: function() {},"
        " info: function() {}};"));
    const QJSValue loaded = engine->evaluate(QString::fromUtf8(file.readAll()), libraryPath_);
    const QJSValue hljs = engine->globalObject().property(QStringLiteral("hljs"));
    if (loaded.isError() || !hljs.isObject()) return ready_ = false;
    highlightAuto_ = hljs.property(QStringLiteral("highlightAuto"));
    languages_ = engine->newArray(static_cast<uint>(std::size(kLanguages)));
    uint n = 0;
    for (const char* name : kLanguages) {
      // Only those this copy of the library has: an unknown one would stop the detection.
      const QJSValue known =
          hljs.property(QStringLiteral("getLanguage")).call({QString::fromLatin1(name)});
      if (!known.isUndefined()) languages_.setProperty(n++, QString::fromLatin1(name));
    }
    return ready_ = highlightAuto_.isCallable();
  }

  QString libraryPath_;
  std::mutex mutex_;
  std::set<quint64> wanted_;  // requests someone still waits for
  quint64 running_ = 0;       // the request whose detection runs now
  QJSEngine* engine_ = nullptr;
  QJSValue highlightAuto_, languages_;
  bool loaded_ = false;
  bool ready_ = false;
  std::atomic<int> libraryLoads_{0};
  std::atomic<int> detectionsBegun_{0};
};

// The process's one engine and thread for a library, shared by every highlighter: each would
// load the library again (846 KB), and only one room shows code at a time. It ends with the
// application.
class HighlightEngine : public QObject {
 public:
  static HighlightEngine& For(const QString& libraryPath) {
    static std::map<QString, HighlightEngine*> engines;
    HighlightEngine*& engine = engines[libraryPath];
    if (!engine) {
      engine = new HighlightEngine(libraryPath);
      if (QCoreApplication* app = QCoreApplication::instance()) {
        engine->setParent(app);
        QObject::connect(engine, &QObject::destroyed,
                         [libraryPath] { engines.erase(libraryPath); });
      }
    }
    return *engine;
  }

  ~HighlightEngine() override {
    worker->DropAll();
    thread_.quit();
    thread_.wait();
    // Its thread has ended, so nothing runs it now; a deleteLater would never be carried
    // out once the application is going.
    delete worker;
  }

  quint64 NextId() { return ++lastId_; }

  void Run(quint64 id, const QString& code) {
    worker->Want(id);
    HighlightWorker* w = worker;
    QMetaObject::invokeMethod(
        worker, [w, id, code] { w->Run(id, code); }, Qt::QueuedConnection);
  }

  HighlightWorker* const worker;

 private:
  explicit HighlightEngine(const QString& libraryPath) : worker(new HighlightWorker(libraryPath)) {
    // The library's own style draws compiler remarks for every load; they say nothing to us.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.qml.compiler=false"));
    worker->moveToThread(&thread_);
    thread_.setObjectName(QStringLiteral("code highlighter"));
    thread_.start(QThread::LowPriority);
  }

  QThread thread_;
  std::atomic<quint64> lastId_{0};
};

QString CodeHighlighter::DefaultLibraryPath() {
  return QStringLiteral("/usr/share/javascript/highlight.js/highlight.min.js");
}

int CodeHighlighter::LibraryLoads() const { return engine_.worker->LibraryLoads(); }

int CodeHighlighter::DetectionsBegun() const { return engine_.worker->DetectionsBegun(); }

CodeHighlighter::CodeHighlighter(const QString& libraryPath, QObject* parent)
    : QObject(parent), engine_(HighlightEngine::For(libraryPath)) {
  connect(engine_.worker, &HighlightWorker::finished, this, &CodeHighlighter::OnFinished);
  connect(engine_.worker, &HighlightWorker::begun, this, &CodeHighlighter::OnBegun);
}

CodeHighlighter::~CodeHighlighter() {
  if (pending_) engine_.worker->Drop(pendingId_);
}

void CodeHighlighter::Highlight(const QString& code, Done done) {
  if (pending_) {
    // A newer request: the older one gets plain text now, and is dropped, running or not.
    engine_.worker->Drop(pendingId_);
    Answer(pendingId_, HighlightedCode{});
  }
  if (code.isEmpty() || code.toUtf8().size() > kLargestCode) {
    done(HighlightedCode{});
    return;
  }
  const quint64 id = engine_.NextId();
  pendingId_ = id;
  pending_ = std::move(done);
  engine_.Run(id, code);
}

void CodeHighlighter::OnBegun(quint64 id) {
  // The limit is the detection's: loading the library, once, or another window's detection
  // ahead of this one does not count against it.
  if (pending_ && pendingId_ == id)
    QTimer::singleShot(kDetectionLimitMs, this, [this, id] { OnTimeUp(id); });
}

void CodeHighlighter::OnTimeUp(quint64 id) {
  if (!pending_ || pendingId_ != id) return;
  engine_.worker->Drop(id);
  Answer(id, HighlightedCode{});
}

void CodeHighlighter::OnFinished(quint64 id, const QString& language, const QString& html) {
  if (!pending_ || pendingId_ != id) return;  // another's, or answered already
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
