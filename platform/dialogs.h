#pragma once
// Message, confirmation and input boxes. Texts are UTF-8; callers convert Big5 cells
// at this edge. Tests use a recorder that answers from a script.

#include <optional>
#include <string>

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // A plain message box captioned with the application title.
  virtual void ShowMessage(const std::string& text) = 0;
  // The general error box for a failure that ends an event handler.
  virtual void ShowError(const std::string& text) = 0;
  // A Yes/No confirmation; true only for Yes.
  virtual bool Confirm(const std::string& text) = 0;
  // A one-line input box; nullopt on Cancel.
  virtual std::optional<std::string> Input(const std::string& title, const std::string& prompt,
                                           bool masked) = 0;
};
