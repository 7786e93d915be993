#pragma once

#include <QButtonGroup>
#include <QGroupBox>
#include <QRadioButton>
#include <QStringList>

namespace velmiro::ui {

// A captioned group of radio buttons in one column; one item is always selected.
class RadioGroup : public QGroupBox {
  public:
    RadioGroup(const QString& caption, const QStringList& items, QWidget* parent);

    int itemIndex() const { return buttons_.checkedId(); }
    void setItemIndex(int index);
    QRadioButton* item(int index) const;
    int count() const { return static_cast<int>(buttons_.buttons().size()); }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QButtonGroup buttons_;
};

}  // namespace velmiro::ui
