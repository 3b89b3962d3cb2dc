// Chat lines inserted at the top of a shown, owner-drawn message list that already holds
// 100,000 lines: the time of one line and of a burst of 99 (one full dispatcher tick),
// each including the events and the repaint that follow, and the heap bytes per line of
// the rows together with the view's own bookkeeping.
//
// Runs offscreen unless QT_QPA_PLATFORM says otherwise.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <QApplication>
#include <QEvent>
#include <memory>
#include <string>

#include "room/message_list.h"
#include "room/room_looks.h"
#include "ui/list_draw.h"
#include "ui/scrolling_list_view.h"

namespace {

constexpr int kLines = 100000;

std::size_t HeapInUse() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;  // small chunks plus the large ones mapped on their own
}

void InsertLine(MessageList& list, int i) {
  const std::string id = "20020716" + std::to_string(100000 + i % 100000) + "00";
  InsertChatLine(list, id, "member" + std::to_string(i % 50), "7", std::to_string(i % 7 * 40),
                 std::to_string(i % 20), "\xA7\x41\xA6\x6E, this is chat line " + std::to_string(i),
                 i % 10 == 0 ? "int main() {\r\n  return 0;\r\n}\r\n" : "");
}

// Counts paint events of the list's viewport.
struct PaintCounter : QObject {
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++paints;
    return false;
  }
  long paints = 0;
};

struct ShownList {
  MessageList list;
  ScrollingListView view;
  PaintCounter counter;
  double bytesPerLine = 0;
};

// Made by the first benchmark; destroyed before the application object.
std::unique_ptr<ShownList> shown;

ShownList& Shown() {
  if (shown) return *shown;
  const std::size_t before = HeapInUse();
  shown = std::make_unique<ShownList>();
  ShownList& s = *shown;
  {
    RowListUpdate quiet(s.list.rows());
    for (int i = 0; i < kLines; ++i) InsertLine(s.list, i);
  }
  s.view.SetRows(s.list.rows(), MessageListColumns());
  MessageList* list = &s.list;
  ApplyListLook(s.view, ListKind::MessageList, ListBackground(ListKind::MessageList),
                [list](std::size_t row) { return list->imageIndex(row); });
  s.view.resize(700, 400);
  s.view.show();
  s.view.viewport()->installEventFilter(&s.counter);
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  // A selected line, as a member reading the list would have.
  s.view.setCurrentIndex(s.view.model()->index(3, 0));
  QCoreApplication::processEvents();
  s.bytesPerLine = static_cast<double>(HeapInUse() - before) / kLines;
  return s;
}

void BM_InsertAtTop(benchmark::State& state) {
  ShownList& s = Shown();
  const int burst = static_cast<int>(state.range(0));
  const long paintsBefore = s.counter.paints;
  int next = 0;
  for (auto _ : state) {
    for (int i = 0; i < burst; ++i) InsertLine(s.list, next++);
    s.view.viewport()->update();  // what the dispatcher does after its tick
    QCoreApplication::processEvents();
  }
  state.counters["lines_before"] = kLines;
  if (burst > 0)
    state.counters["us_per_line"] =
        benchmark::Counter(static_cast<double>(burst) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["paints_per_iter"] = static_cast<double>(s.counter.paints - paintsBefore) /
                                      static_cast<double>(state.iterations());
  state.counters["bytes_per_line"] = s.bytesPerLine;
}
// Burst 0 is the repaint alone, for reference.
BENCHMARK(BM_InsertAtTop)->Arg(0)->Arg(1)->Arg(99)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  shown.reset();
  benchmark::Shutdown();
  return 0;
}
