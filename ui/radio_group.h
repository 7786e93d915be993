// SPDX-License-Identifier: MIT
#pragma once

#include <QButtonGroup>
#include <QGroupBox>
#include <QRadioButton>
#include <QStringList>

namespace velmiro::ui {

// A captioned group of radio buttons in one column; one item is always selected, and the arrow
// keys move the selection.
class RadioGroup : public QGroupBox {
  public:
    RadioGroup(const QString& caption, const QStringList& items, QWidget* parent);

    int itemIndex() const { return buttons_.checkedId(); }
    void setItemIndex(int index);
    QRadioButton* item(int index) const;
    int count() const { return static_cast<int>(buttons_.buttons().size()); }
    // The width the caption may take on the frame's top edge, leaving its corners in sight.
    int captionRoom() const { return width() - 2 * kCaptionInset - 2 * kCaptionPadding - 2; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    // Left and Right move the selection as Up and Down do, as in a Windows radio group.
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    static constexpr int kCaptionInset = 6;    // from the frame's left, and kept at its right
    static constexpr int kCaptionPadding = 2;  // background either side of the caption
    QButtonGroup buttons_;
};

}  // namespace velmiro::ui
