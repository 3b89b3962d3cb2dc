#pragma once
// The left side of the room window: the members present, sorted by member code, their
// count, and the buttons that ask for the list again and send a file to the one selected.

#include <QFrame>
#include <QString>
#include <optional>
#include <string>

#include "lists/rows.h"

class QLabel;
class QToolButton;
class ScrollingListView;

class MemberPanel : public QFrame {
  Q_OBJECT

 public:
  struct Controls {
    ScrollingListView* list = nullptr;
    QLabel* countLabel = nullptr;
    QToolButton* refreshButton = nullptr;
    QToolButton* sendFileButton = nullptr;
  };

  explicit MemberPanel(QWidget* parent);
  ~MemberPanel() override;

  RowList& rows() { return rows_; }
  const RowList& rows() const { return rows_; }
  // The name of the member with this code as the list shows it; empty when not listed.
  std::string NameOf(const std::string& code) const;
  // The selected member's code and peer address (empty when the server gave none).
  std::optional<std::string> SelectedCode() const;
  std::optional<std::string> SelectedAddress() const;
  // The send-file button stays clickable to say why transfers cannot work, and shows at a
  // glance that something is wrong.
  void MarkTransfersUnavailable(const QString& why);
  // For tests: the controls, to drive them as the member does.
  const Controls& controls() const { return c_; }

 signals:
  void refreshClicked();
  void sendFileClicked();
  void memberClicked();
  void memberDoubleClicked();

 private:
  void UpdateCount();

  RowList rows_{true};
  Controls c_;
};
