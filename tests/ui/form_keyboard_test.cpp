// SPDX-License-Identifier: MIT
#include <QApplication>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QSignalSpy>

#include "form_fixture.h"

namespace velmiro::ui {
namespace {

using testing::FormTest;

void press(QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent down(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(target, &down);
    QKeyEvent up(QEvent::KeyRelease, key, modifiers);
    QApplication::sendEvent(target, &up);
}

// The focus starts on the first stop, shown as keyboard focus; Tab walks the twelve stops in
// order and wraps, Shift+Tab walks back; the scroll area is never one of them.
TEST_F(FormTest, TabWalksTheTwelveStopsFromTheFirst) {
    QWidget* const stops[] = {form->Button2,
                              form->Edit1,
                              form->Button4,
                              form->Button1,
                              form->Edit4,
                              form->Edit2,
                              form->Edit3,
                              form->Button5,
                              form->Button6,
                              form->Button3,
                              form->RadioGroup1->item(4),
                              form->Edit5};
    EXPECT_EQ(form->focusWidget(), form->Button2);
    EXPECT_TRUE(form->testAttribute(Qt::WA_KeyboardFocusChange)) << "focus shown";
    EXPECT_EQ(form->scrollArea()->focusPolicy(), Qt::NoFocus);
    for (int lap = 0; lap < 2; ++lap)
        for (QWidget* stop : stops) {
            EXPECT_EQ(form->focusWidget(), stop) << stop->objectName().toStdString();
            press(form->focusWidget(), Qt::Key_Tab);
        }
    for (int i = std::size(stops) - 1; i >= 0; --i) {
        press(form->focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        EXPECT_EQ(form->focusWidget(), stops[i]) << i;
    }
}

// Shift+Tab into the group lands on the selected item, whichever it is.
TEST_F(FormTest, GroupIsEnteredAtItsSelectedItem) {
    form->RadioGroup1->setItemIndex(1);
    form->Edit5->setFocus(Qt::TabFocusReason);
    press(form->Edit5, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(form->focusWidget(), form->RadioGroup1->item(1));
    press(form->focusWidget(), Qt::Key_Space);
    EXPECT_EQ(form->RadioGroup1->itemIndex(), 1);
}

// In the group, Left moves the selection as Up does and Right as Down does, the focus with it.
TEST_F(FormTest, ArrowKeysMoveTheSelectionInTheGroup) {
    const struct {
        Qt::Key key;
        Qt::Key likeKey;
    } pairs[] = {{Qt::Key_Left, Qt::Key_Up}, {Qt::Key_Right, Qt::Key_Down}};
    for (const auto& pair : pairs)
        for (int from : {1, 2, 4}) {
            int reached[2] = {};
            for (int i = 0; i < 2; ++i) {
                form->RadioGroup1->setItemIndex(from);
                form->RadioGroup1->item(from)->setFocus(Qt::TabFocusReason);
                press(form->focusWidget(), i == 0 ? pair.likeKey : pair.key);
                reached[i] = form->RadioGroup1->itemIndex();
                EXPECT_EQ(form->focusWidget(), form->RadioGroup1->item(reached[i]));
            }
            EXPECT_EQ(reached[1], reached[0]) << "from item " << from;
            EXPECT_NE(reached[0], from) << "the key moves the selection from item " << from;
        }
}

// Return and keypad Enter click the focused button, as Space does.
TEST_F(FormTest, ReturnAndEnterClickTheFocusedButton) {
    QSignalSpy clicks(form->Button3, &QPushButton::clicked);
    form->Button3->setFocus(Qt::TabFocusReason);
    press(form->Button3, Qt::Key_Return);
    press(form->Button3, Qt::Key_Enter, Qt::KeypadModifier);
    press(form->Button3, Qt::Key_Space);
    EXPECT_EQ(clicks.count(), 3);
}

// The toolkit's own texts are Japanese, as the window's are.
TEST(ToolkitTexts, AreJapanese) {
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"),
              QString::fromUtf8("キャンセル"));
    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    QStringList captions;
    for (QLabel* label : dialog.findChildren<QLabel*>()) captions << label->text();
    EXPECT_FALSE(captions.contains("Look in:")) << captions.join(", ").toStdString();
    EXPECT_FALSE(captions.contains("File name:")) << captions.join(", ").toStdString();
}

}  // namespace
}  // namespace velmiro::ui
