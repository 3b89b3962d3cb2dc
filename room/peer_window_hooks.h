#pragma once
// What a peer transfer shows in its room window: the title, the open and save dialogs and
// error boxes. Behind an interface so that tests need no dialogs.

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class PeerWindowHooks {
 public:
  using SavePathChosen = std::function<void(const std::optional<QString>& path)>;
  virtual ~PeerWindowHooks() = default;
  virtual void SetTitle(const QString& title) = 0;
  // The open dialog; the chosen path or nullopt on cancel.
  virtual std::optional<QString> ChooseFileToSend(const QString& dialogTitle) = 0;
  // Opens the save dialog, which asks nothing before replacing a file, and returns at once:
  // an offer arrives in the middle of network handling, which must go on while the member
  // decides. `chosen` gets the path, or nullopt on cancel, exactly once.
  virtual void ChooseSavePath(const QString& dialogTitle, const QString& suggestedName,
                              SavePathChosen chosen) = 0;
  // The error box for a failure that ends what was being done.
  virtual void ReportError(const QString& text) = 0;
  // A line of the transfer's own in the room's message list.
  virtual void NoteLine(const QString& text) = 0;
};

// Title and dialogs of a real window.
class WidgetPeerHooks final : public PeerWindowHooks {
 public:
  explicit WidgetPeerHooks(QWidget* window) : window_(window) {}
  void SetTitle(const QString& title) override;
  std::optional<QString> ChooseFileToSend(const QString& dialogTitle) override;
  void ChooseSavePath(const QString& dialogTitle, const QString& suggestedName,
                      SavePathChosen chosen) override;
  void ReportError(const QString& text) override;
  void NoteLine(const QString& text) override;
  // Where NoteLine's lines go; the window sets it.
  std::function<void(const QString&)> noteLine;

 private:
  QPointer<QWidget> window_;
};
