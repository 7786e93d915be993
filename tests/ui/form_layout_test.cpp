// SPDX-License-Identifier: MIT
#include <QFontDatabase>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>

#include "convert/red_cyan.h"
#include "form_fixture.h"
#include "ui/caption_fit.h"
#include "ui/sample_picture.h"

namespace velmiro::ui {
namespace {

using testing::FormTest;

// Chooses which widget class hasKind checks for and which accessor textOf reads; Picture and
// Swatch rows carry no text, so textOf gives an empty string for them.
enum class Kind { Picture, Label, Swatch, Button, Entry, RadioGroup };

// One expected control: the name is only a trace label, the accessor reaches the live member, and
// geometry is in the client widget's coordinates.
struct ControlRow {
    const char* name;
    // A plain function pointer, filled by CONTROL from a captureless lambda, lets the table name
    // form members before any form exists; each test resolves it against the fixture's form.
    QWidget* (*control)(TForm1&);
    Kind kind;
    QRect geometry;
    const char* text;  // caption or entry text
    int fontPixels;    // 11: the window font
    int tabOrder;      // -1: not a tab stop
    bool visible;
};

// Expands to two initialisers, the stringised member name and a captureless lambda returning that
// member, so each row supplies name and control from one word.
#define CONTROL(name) #name, [](TForm1 & form) -> QWidget* { return form.name; }

// The window's controls, in creation order.
const ControlRow kControls[] = {
    {CONTROL(Image1), Kind::Picture, {192, 24, 1169, 809}, "", 11, -1, true},
    {CONTROL(Label1), Kind::Label, {28, 45, 10, 19}, "R", 16, -1, true},
    {CONTROL(Label4), Kind::Label, {119, 143, 16, 19}, "%", 16, -1, true},
    {CONTROL(Label5), Kind::Label, {26, 118, 115, 19}, "かける色の透明度", 16, -1, true},
    {CONTROL(Image2), Kind::Picture, {1287, 111, 105, 105}, "", 11, -1, false},
    {CONTROL(Label2), Kind::Label, {82, 45, 11, 19}, "G", 16, -1, true},
    {CONTROL(Label3), Kind::Label, {140, 45, 9, 19}, "B", 16, -1, true},
    {CONTROL(Shape1), Kind::Swatch, {45, 8, 90, 31}, "", 11, -1, true},
    {CONTROL(Image3), Kind::Picture, {1287, 276, 105, 105}, "", 11, -1, false},
    {CONTROL(Label6), Kind::Label, {70, 301, 103, 13}, "BMPファイルのみです。", 11, -1, true},
    {CONTROL(Label7), Kind::Label, {79, 756, 103, 13}, "BMPファイルのみです。", 11, -1, true},
    {CONTROL(Label8), Kind::Label, {11, 230, 173, 19}, "上のボタンや数字は不使用", 16, -1, true},
    {CONTROL(Label9), Kind::Label, {137, 705, 16, 19}, "%", 16, -1, true},
    {CONTROL(Label10),
     Kind::Label,
     {8, 685, 160, 14},
     "シアンの範囲・赤の予定の透明度",
     12,
     -1,
     true},
    {CONTROL(Button2), Kind::Button, {18, 320, 157, 33}, "画像ファイルの読み込み", 12, 0, true},
    {CONTROL(Edit1), Kind::Entry, {6, 70, 49, 27}, "255", 16, 1, true},
    {CONTROL(Button4), Kind::Button, {16, 837, 157, 33}, "close", 13, 2, true},
    {CONTROL(Button1),
     Kind::Button,
     {8, 775, 178, 34},
     "変換後の画像を名前を付けて保存",
     11,
     3,
     true},
    {CONTROL(Edit4), Kind::Entry, {61, 143, 52, 27}, "50", 16, 4, true},
    {CONTROL(Edit2), Kind::Entry, {62, 70, 49, 27}, "0", 16, 5, true},
    {CONTROL(Edit3), Kind::Entry, {117, 70, 49, 27}, "0", 16, 6, true},
    {CONTROL(Button5), Kind::Button, {18, 448, 157, 33}, "元の画像に戻す", 11, 7, true},
    {CONTROL(Button6), Kind::Button, {16, 183, 159, 33}, "かぶせる色と透明度を決める", 11, 8, true},
    {CONTROL(Button3), Kind::Button, {18, 384, 157, 33}, "色変換", 11, 9, true},
    {CONTROL(RadioGroup1),
     Kind::RadioGroup,
     {8, 516, 178, 159},
     "GとBからシアンへの変換法",
     16,
     10,
     true},
    {CONTROL(Edit5), Kind::Entry, {79, 705, 52, 27}, "50", 16, 11, true},
};

// The static casts rely on the row's kind matching the widget; kinds without text fall to the
// default and give an empty string.
QString textOf(QWidget* control, Kind kind) {
    switch (kind) {
        case Kind::Label:
            return static_cast<QLabel*>(control)->text();
        case Kind::Button:
            return static_cast<QPushButton*>(control)->text();
        case Kind::Entry:
            return static_cast<QLineEdit*>(control)->text();
        case Kind::RadioGroup:
            return static_cast<QGroupBox*>(control)->title();
        default:
            return {};
    }
}

// dynamic_cast makes a wrong class give false rather than a bad cast; the final return covers a
// value outside the enum.
bool hasKind(QWidget* control, Kind kind) {
    switch (kind) {
        case Kind::Picture:
            return dynamic_cast<PictureView*>(control) != nullptr;
        case Kind::Label:
            return dynamic_cast<QLabel*>(control) != nullptr;
        case Kind::Swatch:
            return dynamic_cast<ShapeSwatch*>(control) != nullptr;
        case Kind::Button:
            return dynamic_cast<QPushButton*>(control) != nullptr;
        case Kind::Entry:
            return dynamic_cast<QLineEdit*>(control) != nullptr;
        case Kind::RadioGroup:
            return dynamic_cast<RadioGroup*>(control) != nullptr;
    }
    return false;
}

// Each table row is checked against its live control in turn: position among the client's
// children, class, parent, geometry, text, font, visibility and, for entries, alignment.
TEST_F(FormTest, ControlsStandAsLaidOut) {
    QWidget* client = form->client();
    // Direct children only, so the radio buttons inside RadioGroup1 are not counted among the
    // client's controls.
    const QList<QWidget*> stacking = client->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    // ASSERT stops the test before the loop could index past the end of stacking.
    ASSERT_EQ(stacking.size(), qsizetype(std::size(kControls)));
    for (std::size_t i = 0; i < std::size(kControls); ++i) {
        const ControlRow& row = kControls[i];
        QWidget* control = row.control(*form);
        SCOPED_TRACE(row.name);
        EXPECT_EQ(stacking[qsizetype(i)], control) << "creation and stacking order";
        EXPECT_TRUE(hasKind(control, row.kind));
        EXPECT_EQ(control->parentWidget(), client);
        EXPECT_EQ(control->geometry(), row.geometry);
        EXPECT_EQ(textOf(control, row.kind), QString::fromUtf8(row.text));
        // pixelSize is -1 for a font sized in points, so this also requires each font to be set in
        // pixels.
        EXPECT_EQ(control->font().pixelSize(), row.fontPixels);
        // Tahoma where installed, else the Japanese Gothic that takes its place.
        const QString tahomaOrStandIn =
            QFontDatabase::families().contains("Tahoma", Qt::CaseInsensitive) ? "Tahoma"
                                                                              : "IPAPGothic";
        // value(0) gives an empty string when the family list is empty, so the comparison fails
        // instead of reading past the list.
        EXPECT_EQ(control->font().families().value(0), tahomaOrStandIn);
        EXPECT_EQ(control->isVisible(), row.visible);
        if (row.kind == Kind::Entry) {
            // Masking keeps only the horizontal flags, so AlignRight | AlignVCenter still compares
            // equal to AlignRight.
            EXPECT_EQ(static_cast<QLineEdit*>(control)->alignment() & Qt::AlignHorizontal_Mask,
                      Qt::AlignRight);
        }
    }
}

// Every caption fits its control in full, in the font it is drawn in.
TEST_F(FormTest, CaptionsFitTheirControls) {
    std::vector<std::pair<QWidget*, QString>> captions;
    for (const ControlRow& row : kControls) {
        QWidget* control = row.control(*form);
        // Pictures, the swatch and entries have no caption, so only labels, buttons and the group
        // title are measured here.
        if (row.kind == Kind::Label || row.kind == Kind::Button || row.kind == Kind::RadioGroup)
            captions.emplace_back(control, textOf(control, row.kind));
    }
    // The group's radio items are not table rows, so their texts are added separately.
    for (int i = 0; i < form->RadioGroup1->count(); ++i)
        captions.emplace_back(form->RadioGroup1->item(i), form->RadioGroup1->item(i)->text());
    for (const auto& [control, text] : captions) {
        // Measured in the control's own font, so a narrowed stretch lowers the width needed.
        const int needed = QFontMetrics(control->font()).horizontalAdvance(text);
        EXPECT_LE(needed, captionRoom(control))
            << text.toStdString() << " (stretch " << control->font().stretch() << ")";
        // A stretch of 0 is treated as 100; a caption squeezed to 75 passes, one at 62 fails.
        EXPECT_GE(control->font().stretch() == 0 ? 100 : control->font().stretch(), 70)
            << text.toStdString() << ": still legible";
    }
}

TEST_F(FormTest, TabOrderFollowsTheTable) {
    // Twelve slots, one per row with tabOrder 0 to 11; rows marked -1 are left out.
    std::vector<QWidget*> expected(12);
    for (const ControlRow& row : kControls)
        if (row.tabOrder >= 0) expected[std::size_t(row.tabOrder)] = row.control(*form);
    // Walk the focus chain from the first stop; the group's radio buttons count as the group.
    std::vector<QWidget*> visited;
    QWidget* w = expected.front();
    // The 200-step cap ends a chain that cycles without reaching every stop; the walk also stops
    // once all twelve are seen.
    for (int step = 0; step < 200 && visited.size() < expected.size();
         ++step, w = w->nextInFocusChain()) {
        // Any radio item counts as reaching RadioGroup1, since focus rests on an item, not on the
        // group.
        QWidget* stop = w->parentWidget() == form->RadioGroup1 ? form->RadioGroup1 : w;
        // Only the first visit to each stop is recorded and other widgets are skipped, so visited
        // lists stops in the order the chain first reaches them.
        if (std::find(expected.begin(), expected.end(), stop) != expected.end() &&
            std::find(visited.begin(), visited.end(), stop) == visited.end())
            visited.push_back(stop);
    }
    // A stop the walk never reached leaves visited shorter than expected, and the comparison
    // fails.
    EXPECT_EQ(visited, expected);
}

TEST_F(FormTest, OpensWithItsInitialState) {
    EXPECT_EQ(form->windowTitle(), QString::fromUtf8("Velmiro\u3000BMP画像用"));
    EXPECT_EQ(form->size(), QSize(1375, 900)) << "client area of the 1391 × 939 window";
    EXPECT_EQ(form->font().pixelSize(), 11);
    EXPECT_EQ(form->palette().color(QPalette::Window), form->palette().color(QPalette::Button));
    EXPECT_EQ(form->RadioGroup1->count(), 6);
    const char* items[] = {"平均化",
                           "最大",
                           "最小",
                           "緑の数値を用いる",
                           "赤とシアンの２色法（平）",
                           "赤とシアンの２色法（緑）"};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(form->RadioGroup1->item(i)->text(), QString::fromUtf8(items[i]));
        if (i > 0) {  // one column, top to bottom
            EXPECT_EQ(form->RadioGroup1->item(i)->x(), form->RadioGroup1->item(0)->x());
            EXPECT_GT(form->RadioGroup1->item(i)->y(), form->RadioGroup1->item(i - 1)->y());
        }
    }
    // Item 4 starts selected, so it is the group's tab stop at opening.
    EXPECT_EQ(form->RadioGroup1->itemIndex(), 4);
    for (PictureView* slot : {form->Image1, form->Image2, form->Image3})
        EXPECT_EQ(slot->picture(), samplePicture());
    // Compares addresses, not contents: Image1 and Image2 hold equal pictures but not the same
    // object.
    EXPECT_NE(&form->Image1->picture(), &form->Image2->picture());
    EXPECT_TRUE(errors.empty());
}

TEST_F(FormTest, ScrollRangeIsTheVisibleControlsExtent) {
    // Extent of the visible controls: Image1's right edge 192 + 1169 = 1361, Button4's bottom 837
    // + 33 = 870; the hidden Image2 and Image3 (right edge 1392) are not counted.
    EXPECT_EQ(form->client()->size(), QSize(1361, 870));
    EXPECT_FALSE(form->scrollArea()->horizontalScrollBar()->isVisible());
    EXPECT_FALSE(form->scrollArea()->verticalScrollBar()->isVisible());
    form->Image1->resize(2000, 1500);
    // 192 + 2000 = 2192 wide and 24 + 1500 = 1524 high.
    EXPECT_EQ(form->client()->size(), QSize(2192, 1524));
    form->Image1->resize(640, 480);
    // 192 + 640 = 832 wide; Image1's bottom 24 + 480 = 504 is below Button4's 870, so the height
    // stays 870.
    EXPECT_EQ(form->client()->size(), QSize(832, 870));
}

TEST_F(FormTest, PictureIsDrawnOneToOneAtTheTopLeft) {
    const QImage screen = form->Image1->grab().toImage();
    const Picture& sample = samplePicture();
    const QColor background = form->palette().color(QPalette::Window);
    // The sample is 1152 × 768, so (1151, 767) is its last pixel.
    for (QPoint p : {QPoint(0, 0), QPoint(100, 200), QPoint(1151, 767)}) {
        const ColourValue c = sample.pixel(p.x(), p.y());
        EXPECT_EQ(screen.pixelColor(p), QColor(int(redOf(c)), int(greenOf(c)), int(blueOf(c))));
    }
    // The view is 1169 wide, leaving columns 1152 to 1168 unpainted by the picture.
    EXPECT_EQ(screen.pixelColor(1152, 10), background) << "17-pixel strip on the right";
    EXPECT_EQ(screen.pixelColor(1168, 808), background);
    EXPECT_EQ(screen.pixelColor(10, 768), background) << "41-pixel strip below";
}

TEST_F(FormTest, CloseButtonClosesTheWindow) {
    form->Button4->click();
    EXPECT_FALSE(form->isVisible());
}

}  // namespace
}  // namespace velmiro::ui
