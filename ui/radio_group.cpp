#include "ui/radio_group.h"

#include <QVBoxLayout>

namespace velmiro::ui {

RadioGroup::RadioGroup(const QString& caption, const QStringList& items, QWidget* parent)
    : QGroupBox(caption, parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 2, 4, 4);
    column->setSpacing(0);
    buttons_.setExclusive(true);
    for (int i = 0; i < items.size(); ++i) {
        auto* button = new QRadioButton(items[i], this);
        buttons_.addButton(button, i);
        column->addWidget(button);
    }
    connect(&buttons_, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        if (checked) setFocusProxy(buttons_.button(id));
    });
}

void RadioGroup::setItemIndex(int index) {
    buttons_.button(index)->setChecked(true);
}

QRadioButton* RadioGroup::item(int index) const {
    return static_cast<QRadioButton*>(buttons_.button(index));
}

}  // namespace velmiro::ui
