#pragma once
// The emoticon picker: every emoticon side by side in one strip; the cell under the mouse
// is framed in blue and a click chooses it. It is made on first use, hidden (not
// destroyed) when closed, and destroyed with the room window.

#include <QDialog>
#include <QImage>
#include <functional>

class EmoticonList;

class EmoticonPicker : public QDialog {
  Q_OBJECT

 public:
  // Builds the strip from `pictures`, which must outlive the picker.
  explicit EmoticonPicker(const EmoticonList& pictures, QWidget* parent = nullptr);
  ~EmoticonPicker() override;

  // Shows the strip at 8,8, as big as the strip.
  QWidget* stripView;
  // The framed cell, which a click chooses; -1 until the mouse has framed one.
  int highlightedCell = -1;
  // Runs after a choice with the chosen index (the room window shows that picture).
  std::function<void(int)> onChosen;

  const QImage& strip() const { return strip_; }

  // x: the mouse position within the strip.
  void OnPointerMoved(int x);
  void OnStripClicked();

 private:
  void BuildStrip();
  void DrawCell(int cell);

  const EmoticonList& pictures_;
  QImage strip_;
};

// Opens the picker (making it first if there is none) with its left edge at x + 15 and its
// bottom edge at y: just right of the cursor at screen position x, y. owner is the room
// window, which the picker belongs to so that it takes input beside the modal room window.
// `picker` names the picker while it exists (it is cleared when the picker goes) and must
// outlive it.
void ShowEmoticonPicker(EmoticonPicker*& picker, int x, int y, QWidget* owner,
                        std::function<void(int)> chosen);

// Closes and destroys the picker if there is one; the room window does this when it closes.
void DestroyEmoticonPicker(EmoticonPicker*& picker);
