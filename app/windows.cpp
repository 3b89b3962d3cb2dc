#include "app/windows.h"

#include "net/dispatcher.h"

TForm1* Form1 = nullptr;
TForm2* Form2 = nullptr;
TForm3* Form3 = nullptr;
TForm4* Form4 = nullptr;
TForm5* Form5 = nullptr;

namespace {
// Lists and chat lines reach the lobby and room windows once those windows route them.
class Targets final : public DispatchTargets {};
}  // namespace

DispatchTargets& WindowTargets() {
  static Targets targets;
  return targets;
}
