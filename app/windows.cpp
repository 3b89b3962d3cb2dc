#include "app/windows.h"

#include <memory>

#include "app/tune.h"
#include "app/unit0.h"
#include "net/codec.h"
#include "net/dispatcher.h"
#include "platform/alsa_tone_out.h"
#include "platform/qt_pump.h"
#include "room/Unit3.h"

TForm1* Form1 = nullptr;
TForm2* Form2 = nullptr;
TForm3* Form3 = nullptr;
TForm4* Form4 = nullptr;
TForm5* Form5 = nullptr;

namespace {

ToneOut* toneOverride = nullptr;

ToneOut& RoomToneOut() {
  if (toneOverride) return *toneOverride;
  static std::unique_ptr<AlsaToneOut> device = std::make_unique<AlsaToneOut>();
  return *device;
}

// The room's member rows from an "RM" payload: rows at #13, cells at #3, empty rows
// skipped. TEMPORARY until the list decoders land; then this becomes
// FillMemberList(rows, payload, nullptr, nullptr).
void FillRoomMemberRows(RowList& rows, const std::string& payload) {
  rows.Clear();
  int pos = 1;
  std::string row, cell;
  while (NextToken(payload, kRowSep, pos, row)) {
    if (row.empty()) continue;
    int cellPos = 1;
    NextToken(row, kCellSep, cellPos, cell);
    const std::size_t at = rows.AppendRow(cell);
    while (NextToken(row, kCellSep, cellPos, cell)) rows.AppendCell(at, cell);
  }
}

// Lists and chat lines reach the lobby and room windows once those windows route them.
class Targets final : public DispatchTargets {
 public:
  bool RoomExists() const override { return Form3 != nullptr; }
  bool RoomVisible() const override { return Form3 && Form3->isVisible(); }
  bool RoomActive() const override { return Form3 && Form3->isActiveWindow(); }
  bool RoomAlertChecked() const override { return Form3 && Form3->CheckBox1->isChecked(); }
  void FillRoomMembers(const std::string& payload) override {
    if (Form3) FillRoomMemberRows(Form3->members(), payload);
  }
  void InsertChatLine(const ChatFields& fields) override {
    if (Form3) Form3->InsertChatLine(fields);
  }
  void NoteUnseenLine() override {
    if (Form3) Form3->NoteUnseenLine();
  }
  void CloseRoom() override {
    if (Form3) Form3->reject();
  }
  void PlayTune(const std::string& tune) override {
    static QtPump fallbackPump;
    ::PlayTune(RoomToneOut(), form0 ? form0->services().pump : fallbackPump, tune);
  }
};

}  // namespace

DispatchTargets& WindowTargets() {
  static Targets targets;
  return targets;
}

void SetRoomToneOut(ToneOut* out) { toneOverride = out; }
