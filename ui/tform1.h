// SPDX-License-Identifier: MIT
#pragma once

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QWidget>
#include <cstdint>
#include <optional>

#include "ui/file_dialog.h"
#include "ui/picture_view.h"
#include "ui/radio_group.h"
#include "ui/scroll_client.h"
#include "ui/shape_swatch.h"

namespace velmiro::ui {

// The overlay colour and transparency last taken by Button6Click; nothing else reads them.
extern std::int32_t rr;
extern std::int32_t gg;
extern std::int32_t bb;
extern std::int32_t tt;

// The main window: the column of controls on the left and the picture on the right.
// Image1 shows the display picture; the hidden Image2 and Image3 hold the original and the
// working picture.
class TForm1 : public QWidget {
  public:
    // `conversation` answers the dialogs and takes the errors in place of a person.
    explicit TForm1(QWidget* parent = nullptr, Conversation conversation = {});

    PictureView* Image1;
    QPushButton* Button2;
    QLineEdit* Edit1;
    QLabel* Label1;
    QPushButton* Button4;
    FileDialog* OpenDialog1;
    FileDialog* SaveDialog1;
    QPushButton* Button1;
    QLineEdit* Edit4;
    QLabel* Label4;
    QLabel* Label5;
    PictureView* Image2;
    QLineEdit* Edit2;
    QLineEdit* Edit3;
    QLabel* Label2;
    QLabel* Label3;
    QPushButton* Button5;
    QPushButton* Button6;
    ShapeSwatch* Shape1;
    QPushButton* Button3;
    PictureView* Image3;
    QLabel* Label6;
    QLabel* Label7;
    QLabel* Label8;
    RadioGroup* RadioGroup1;
    QLabel* Label9;
    QLineEdit* Edit5;
    QLabel* Label10;

    void Button2Click(QObject* Sender);  // load
    void Button3Click(QObject* Sender);  // convert
    void Button4Click(QObject* Sender);  // close
    void Button1Click(QObject* Sender);  // save
    void Button5Click(QObject* Sender);  // restore
    void Button6Click(QObject* Sender);  // overlay colour
    void FormCreate(QObject* Sender);

    // Loads `file` as if it had been chosen in the open dialog; a failure shows the error box.
    // The name is the file system's bytes, any bytes (an old archive's Shift_JIS name too):
    // the file is opened by them, and shown as far as they decode.
    void openAtStart(const QByteArray& file);
    void openAtStart(const QString& file) { openAtStart(QFile::encodeName(file)); }

    QScrollArea* scrollArea() const { return scrollArea_; }
    ScrollClient* client() const { return client_; }

  protected:
    void showEvent(QShowEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    void loadFile(const QString& path);
    // `shown` in the title, the file `opened` by its bytes.
    void loadFile(const QString& shown, const std::string& opened);
    void giveWorkingPixelsOfTheirOwn();
    static std::optional<QString> droppedFile(const QMimeData* data);
    void createControls();
    void fitCaptions();
    void setTabOrder();
    void connectHandlers();

    QScrollArea* scrollArea_;
    ScrollClient* client_;
    Conversation conversation_;
    FileDialog openDialog_;
    FileDialog saveDialog_;
};

}  // namespace velmiro::ui
