// SPDX-License-Identifier: MIT
#include "ui/caption_fit.h"

#include <QFontMetrics>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>

#include "ui/radio_group.h"

namespace velmiro::ui {
namespace {

// Narrower than this, Japanese captions stop being easy to read.
constexpr int kNarrowestStretch = 70;

}  // namespace

// Each control kind is asked in turn. For push and radio buttons, the style reports the width of
// the text area inside the control's current geometry. A RadioGroup reports its frame's room.
// Anything else (a label) gives its contents rectangle.
int captionRoom(QWidget* control) {
    QStyle* style = control->style();
    if (auto* button = qobject_cast<QPushButton*>(control)) {
        QStyleOptionButton option;
        option.initFrom(button);
        return style->subElementRect(QStyle::SE_PushButtonContents, &option, button).width();
    }
    if (auto* radio = qobject_cast<QRadioButton*>(control)) {
        QStyleOptionButton option;
        option.initFrom(radio);
        return style->subElementRect(QStyle::SE_RadioButtonContents, &option, radio).width();
    }
    if (auto* group = dynamic_cast<RadioGroup*>(control)) return group->captionRoom();
    return control->contentsRect().width();
}

// Stretches 99 down to 71 are tried in turn, stopping at the first one at which the caption fits.
// When none fits, the font is left at 71 and is still set, so the caption may overflow.
void fitCaption(QWidget* control, const QString& caption) {
    const int room = captionRoom(control);
    QFont font = control->font();
    // A caption that already fits leaves the control's font untouched, so it keeps its full width.
    if (QFontMetrics(font).horizontalAdvance(caption) <= room) return;
    for (int stretch = 99; stretch > kNarrowestStretch; --stretch) {
        font.setStretch(stretch);
        if (QFontMetrics(font).horizontalAdvance(caption) <= room) break;
    }
    control->setFont(font);
}

}  // namespace velmiro::ui
