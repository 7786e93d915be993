// SPDX-License-Identifier: MIT
#include "ui/tform1.h"

#include <filesystem>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLayout>
#include <QMimeData>
#include <QTimer>
#include <QVBoxLayout>
#include <limits>

#include "convert/red_cyan.h"
#include "formats/bmp/bmp_reader.h"
#include "formats/bmp/bmp_writer.h"
#include "ui/busy_cursor.h"
#include "ui/caption_fit.h"
#include "ui/entry_integer.h"
#include "ui/error_box.h"
#include "ui/error_texts.h"
#include "ui/file_names.h"
#include "ui/sample_picture.h"
#include "ui/window_font.h"

namespace velmiro::ui {

std::int32_t rr = 0;
std::int32_t gg = 0;
std::int32_t bb = 0;
std::int32_t tt = 0;

namespace {

constexpr QSize kClientSize(1375, 900);  // the 1391 × 939 window less a standard frame

template <typename Control>
Control* place(Control* control, int left, int top, int width, int height, int fontPixels = 0) {
    control->setGeometry(left, top, width, height);
    if (fontPixels != 0) control->setFont(windowFont(fontPixels));
    return control;
}

QLabel* label(QWidget* parent, const QString& caption, int left, int top, int width, int height,
              int fontPixels = 0) {
    return place(new QLabel(caption, parent), left, top, width, height, fontPixels);
}

QPushButton* button(QWidget* parent, const QString& caption, int left, int top, int width,
                    int height, int fontPixels = 0) {
    auto* pushButton =
        place(new QPushButton(caption, parent), left, top, width, height, fontPixels);
    pushButton->setAutoDefault(true);  // Return and Enter click the focused button, as Space does
    return pushButton;
}

QLineEdit* entry(QWidget* parent, const QString& text, int left, int top, int width, int height) {
    auto* edit = place(new QLineEdit(text, parent), left, top, width, height, 16);
    edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    edit->setMaxLength(std::numeric_limits<int>::max());
    return edit;
}

template <typename SomePicture>
PictureView* pictureSlot(QWidget* parent, int left, int top, int width, int height,
                         SomePicture&& picture, bool visible) {
    auto* view = place(new PictureView(parent), left, top, width, height);
    view->setPicture(std::forward<SomePicture>(picture));
    view->setVisible(visible);
    return view;
}

}  // namespace

TForm1::TForm1(QWidget* parent, Conversation conversation)
    : QWidget(parent),
      scrollArea_(new QScrollArea(this)),
      client_(new ScrollClient(scrollArea_)),
      conversation_(std::move(conversation)),
      openDialog_(FileDialog::Kind::Open, this, conversation_),
      saveDialog_(FileDialog::Kind::Save, this, conversation_) {
    setWindowTitle(QStringLiteral("Velmiro　BMP画像用"));
    setFont(windowFont(11));
    QPalette colours = palette();
    colours.setColor(QPalette::Window, colours.color(QPalette::Button));
    setPalette(colours);
    // The scroll area covers the whole window and paints the background; the window needn't.
    setAttribute(Qt::WA_NoSystemBackground);
    setAcceptDrops(true);  // a BMP file dropped on the window is loaded
    resize(kClientSize);

    auto* frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->addWidget(scrollArea_);
    scrollArea_->setFrameShape(QFrame::NoFrame);
    scrollArea_->setFocusPolicy(Qt::NoFocus);  // never a tab stop of its own
    scrollArea_->setWidgetResizable(false);
    scrollArea_->viewport()->setBackgroundRole(QPalette::Window);
    scrollArea_->viewport()->setAutoFillBackground(true);

    createControls();
    fitCaptions();
    scrollArea_->setWidget(client_);
    client_->setAutoFillBackground(false);  // the viewport under it already paints the background
    client_->fitToControls();               // before the window is shown, no resize events arrive
    setTabOrder();
    connectHandlers();
    // The first stop of the tab order has the focus at start (shown: see showEvent).
    Button2->setFocus(Qt::TabFocusReason);
    runHandler(
        this, [this] { FormCreate(this); }, conversation_);
}

// In creation order, which is also the stacking order: later controls lie on top.
void TForm1::createControls() {
    QWidget* c = client_;
    // The display slot takes the decoded sample; the other two get their own copies of it.
    Image1 = pictureSlot(c, 192, 24, 1169, 809, samplePicture(), true);
    const Picture& sample = Image1->picture();
    Label1 = label(c, "R", 28, 45, 10, 19, 16);
    Label4 = label(c, "%", 119, 143, 16, 19, 16);
    Label5 = label(c, "かける色の透明度", 26, 118, 115, 19, 16);
    Image2 = pictureSlot(c, 1287, 111, 105, 105, sample, false);
    Label2 = label(c, "G", 82, 45, 11, 19, 16);
    Label3 = label(c, "B", 140, 45, 9, 19, 16);
    Shape1 = place(new ShapeSwatch(c), 45, 8, 90, 31);
    Image3 = pictureSlot(c, 1287, 276, 105, 105, sample, false);
    Label6 = label(c, "BMPファイルのみです。", 70, 301, 103, 13);
    Label7 = label(c, "BMPファイルのみです。", 79, 756, 103, 13);
    Label8 = label(c, "上のボタンや数字は不使用", 11, 230, 173, 19, 16);
    Label9 = label(c, "%", 137, 705, 16, 19, 16);
    Label10 = label(c, "シアンの範囲・赤の予定の透明度", 8, 685, 160, 14, 12);
    Button2 = button(c, "画像ファイルの読み込み", 18, 320, 157, 33, 12);
    Edit1 = entry(c, "255", 6, 70, 49, 27);
    Button4 = button(c, "close", 16, 837, 157, 33, 13);
    Button1 = button(c, "変換後の画像を名前を付けて保存", 8, 775, 178, 34);
    Edit4 = entry(c, "50", 61, 143, 52, 27);
    Edit2 = entry(c, "0", 62, 70, 49, 27);
    Edit3 = entry(c, "0", 117, 70, 49, 27);
    Button5 = button(c, "元の画像に戻す", 18, 448, 157, 33);
    Button6 = button(c, "かぶせる色と透明度を決める", 16, 183, 159, 33);
    Button3 = button(c, "色変換", 18, 384, 157, 33);
    RadioGroup1 = place(new RadioGroup("GとBからシアンへの変換法",
                                       {"平均化", "最大", "最小", "緑の数値を用いる",
                                        "赤とシアンの２色法（平）", "赤とシアンの２色法（緑）"},
                                       c),
                        8, 516, 178, 159, 16);
    RadioGroup1->setItemIndex(int(Method::TwoColourAverage));
    Edit5 = entry(c, "50", 79, 705, 52, 27);
    OpenDialog1 = &openDialog_;
    SaveDialog1 = &saveDialog_;
}

void TForm1::fitCaptions() {
    for (QLabel* caption : client_->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
        fitCaption(caption, caption->text());
    for (QPushButton* button : client_->findChildren<QPushButton*>(Qt::FindDirectChildrenOnly))
        fitCaption(button, button->text());
    fitCaption(RadioGroup1, RadioGroup1->title());
    RadioGroup1->layout()->activate();  // the items' widths come from the group's layout
    for (int i = 0; i < RadioGroup1->count(); ++i)
        fitCaption(RadioGroup1->item(i), RadioGroup1->item(i)->text());
}

void TForm1::setTabOrder() {
    QWidget* const order[] = {Button2, Edit1,   Button4, Button1, Edit4,       Edit2,
                              Edit3,   Button5, Button6, Button3, RadioGroup1, Edit5};
    for (std::size_t i = 1; i < std::size(order); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
}

void TForm1::connectHandlers() {
    const std::pair<QPushButton*, void (TForm1::*)(QObject*)> clicks[] = {
        {Button2, &TForm1::Button2Click}, {Button3, &TForm1::Button3Click},
        {Button4, &TForm1::Button4Click}, {Button1, &TForm1::Button1Click},
        {Button5, &TForm1::Button5Click}, {Button6, &TForm1::Button6Click},
    };
    for (const auto& [sender, handler] : clicks)
        connect(sender, &QPushButton::clicked, this, [this, sender, handler] {
            runHandler(
                this, [&] { (this->*handler)(sender); }, conversation_);
        });
}

// Showing a window clears its keyboard-focus mark, under which styles draw the focus; the
// window opens with the focus shown on its first stop, as after a Tab.
void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    setAttribute(Qt::WA_KeyboardFocusChange);
}

void TForm1::Button2Click(QObject*) {
    if (!OpenDialog1->exec()) return;
    loadFile(OpenDialog1->fileName());
}

// The load after the open dialog, also for a file named on the command line or dropped on the
// window.
void TForm1::loadFile(const QString& shown, const std::string& opened) {
    setWindowTitle(shown);
    const BusyCursor busy;
    const Picture bmp = readBmpFile(opened);
    Image1->setPicture(bmp);
    Image1->resize(Image1->width(), bmp.height());
    Image1->resize(bmp.width(), bmp.height());
    Image2->setPicture(Image1->picture());
    Image3->setPicture(Image1->picture());
    // The working picture's pixels are the original's until a conversion: the first would
    // have to write into fresh memory. It gets pixels of its own while the user looks at the
    // picture, so that every conversion converts where the pixels lie.
    QTimer::singleShot(0, this, [this] { giveWorkingPixelsOfTheirOwn(); });
}

void TForm1::giveWorkingPixelsOfTheirOwn() {
    Picture working = Image3->picture();
    if (working.hasColourTable() || !working.sharesPixelsWith(Image2->picture())) return;
    try {
        working.bytes();  // the copy on first write, made now
    } catch (const std::bad_alloc&) {
        return;  // no room now: the conversion makes its own copy, or reports the lack
    }
    Image3->setPicture(std::move(working));
}

void TForm1::loadFile(const QString& path) {
    loadFile(path, fileSystemName(path).toStdString());
}

void TForm1::openAtStart(const QByteArray& file) {
    const std::string opened = std::filesystem::absolute(file.toStdString()).string();
    const QString shown = QFile::decodeName(QByteArray::fromStdString(opened));
    OpenDialog1->setFileName(shown);
    runHandler(
        this, [&] { loadFile(shown, opened); }, conversation_);
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
    if (droppedFile(event->mimeData())) event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event) {
    const std::optional<QString> file = droppedFile(event->mimeData());
    if (!file) return;
    event->acceptProposedAction();
    // Loaded once the drop has been answered, so that the program it came from isn't held
    // mid-drag while an error box is open.
    QMetaObject::invokeMethod(
        this,
        [this, path = *file] {
            OpenDialog1->setFileName(path);
            runHandler(
                this, [&] { loadFile(path); }, conversation_);
        },
        Qt::QueuedConnection);
}

std::optional<QString> TForm1::droppedFile(const QMimeData* data) {
    if (!data->hasUrls() || data->urls().isEmpty() || !data->urls().constFirst().isLocalFile())
        return std::nullopt;
    return QFileInfo(data->urls().constFirst().toLocalFile()).absoluteFilePath();
}

namespace {

// Runs an action when it goes out of scope, unless dismissed.
template <typename Action>
class OnFailure {
  public:
    explicit OnFailure(Action action) : action_(std::move(action)) {}
    OnFailure(const OnFailure&) = delete;
    OnFailure& operator=(const OnFailure&) = delete;
    ~OnFailure() {
        if (armed_) action_();
    }
    void dismiss() { armed_ = false; }

  private:
    Action action_;
    bool armed_ = true;
};

}  // namespace

void TForm1::Button3Click(QObject*) {
    std::int32_t t = readInteger(Edit5);
    if (t > 100) t = 100;
    if (t < 0) t = 0;
    const auto method = static_cast<Method>(RadioGroup1->itemIndex());
    const BusyCursor busy;
    // The slots give their pictures up while it is converted, so that pixels which only they
    // hold are converted where they lie instead of copied first. A conversion that fails has
    // changed nothing, and the slots get their pictures back.
    Picture display = Image3->takePicture();
    Picture shown = Image1->takePicture();
    const bool shownIsWorking = shown.sharesPixelsWith(display) && shown == display;
    if (shownIsWorking) shown = Picture();
    OnFailure putBack([&] {
        Image1->setPicture(shownIsWorking ? display : shown);
        Image3->setPicture(display);
    });
    convertPicture(display, method, t);
    putBack.dismiss();
    Image1->setPicture(std::move(display));
    Image3->setPicture(Image1->picture());
}

void TForm1::Button4Click(QObject*) {
    close();
}

void TForm1::Button1Click(QObject*) {
    const Picture bmp = Image1->picture();
    if (!SaveDialog1->exec()) return;
    const QString path = SaveDialog1->fileName();
    setWindowTitle(path);
    const BusyCursor busy;
    // A FIFO would hold the window until something reads it: refused, in the save's words.
    try {
        writeBmpFile(bmp, fileSystemName(path).toStdString(), SpecialFiles::Refuse);
    } catch (const Error& error) {
        ErrorBox::show(this, windowSaveText(error), conversation_);
    }
}

void TForm1::Button5Click(QObject*) {
    Image1->setPicture(Image2->picture());
    Image3->setPicture(Image2->picture());
}

void TForm1::Button6Click(QObject*) {
    rr = readInteger(Edit1);
    gg = readInteger(Edit2);
    bb = readInteger(Edit3);
    tt = readInteger(Edit4);
    if (tt > 100) {
        tt = 100;
        Edit4->setText("100");
    }
    // In 32-bit arithmetic, wrapping like the machine's integers.
    const std::uint32_t colour = static_cast<std::uint32_t>(rr) +
                                 256u * static_cast<std::uint32_t>(gg) +
                                 65536u * static_cast<std::uint32_t>(bb);
    Shape1->setBrushColour(static_cast<std::int32_t>(colour));
}

void TForm1::FormCreate(QObject* Sender) {
    Button6Click(Sender);
}

}  // namespace velmiro::ui
