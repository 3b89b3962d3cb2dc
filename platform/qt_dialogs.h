#pragma once

#include <QPointer>
#include <QWidget>

#include "platform/dialogs.h"

// Message boxes captioned with the application title, parented to the active window.
class QtDialogs final : public Dialogs {
 public:
  void ShowMessage(const std::string& text) override;
  void ShowError(const std::string& text) override;
  bool Confirm(const std::string& text) override;
  std::optional<std::string> Input(const std::string& title, const std::string& prompt,
                                   bool masked) override;
};
