// SPDX-License-Identifier: MIT
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QUrl>
#include <filesystem>
#include <fstream>

#include <random>
#include <sstream>

#include "cli/convert_command.h"
#include "convert/red_cyan.h"
#include "form_fixture.h"
#include "formats/bmp/bmp_reader.h"
#include "formats/bmp/bmp_writer.h"
#include "support/picture_generators.h"
#include "ui/sample_picture.h"

namespace velmiro::ui {
namespace {

// The window with a folder of pictures to load and save.
class FilesTest : public testing::FormTest {
  protected:
    // write and writeBytes put a file into the test's temporary folder and return its full path,
    // ready to be given as a dialog answer.
    QString write(const char* name, const Picture& picture) {
        const QString path = folder.filePath(name);
        writeBmpFile(picture, path.toStdString());
        return path;
    }
    QString writeBytes(const char* name, const std::string& bytes) {
        const QString path = folder.filePath(name);
        std::ofstream(path.toStdString(), std::ios::binary) << bytes;
        return path;
    }
    // Each pixel differs from its neighbours, its channels cycling every 256 steps, so a wrong
    // conversion or a shifted row shows in a comparison.
    static Picture gradient(int width, int height) {
        Picture picture(width, height, 24);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                picture.setPixel(x, y, colourValue(x % 256, y % 256, (x + y) % 256));
        return picture;
    }
    // load and save queue the path as the next dialog answer, then click the open or save button,
    // whose dialog call consumes that answer.
    void load(const QString& path) {
        answers.push_back(path);
        form->Button2->click();
    }
    void save(const QString& path) {
        answers.push_back(path);
        form->Button1->click();
    }
    // Image1 is what is shown, Image2 the loaded original, and Image3 the working picture that
    // conversions start from.
    void expectSlots(const Picture& display, const Picture& original, const Picture& working) {
        EXPECT_EQ(form->Image1->picture(), display);
        EXPECT_EQ(form->Image2->picture(), original);
        EXPECT_EQ(form->Image3->picture(), working);
    }

    QTemporaryDir folder;
};

TEST_F(FilesTest, LoadConvertRestoreStartsAgainFromTheLoadedPicture) {
    const Picture loaded = gradient(300, 200);
    const QString path = write("gradient.bmp", loaded);
    load(path);
    EXPECT_EQ(form->windowTitle(), path);
    expectSlots(loaded, loaded, loaded);
    EXPECT_EQ(form->Image1->size(), QSize(300, 200));

    // With the settings the form starts with, a click gives TwoColourAverage at 50 percent, which
    // the expected picture repeats.
    form->Button3->click();
    Picture converted = loaded;
    convertPicture(converted, Method::TwoColourAverage, 50);
    expectSlots(converted, loaded, converted);

    // Restore puts the original back into the display and working slots, so a second conversion
    // gives the same result as the first.
    form->Button5->click();
    expectSlots(loaded, loaded, loaded);
    form->Button3->click();
    expectSlots(converted, loaded, converted);
    EXPECT_EQ(form->Image1->size(), QSize(300, 200)) << "restore doesn't resize";
    EXPECT_TRUE(errors.empty());
}

// While the user looks at a loaded picture, the working picture gets pixels of its own, so that
// the first conversion converts them where they lie; the original keeps the loaded ones.
TEST_F(FilesTest, TheWorkingPictureGetsPixelsOfItsOwnBeforeTheFirstConversion) {
    const Picture loaded = gradient(300, 200);
    load(write("loaded.bmp", loaded));
    // Right after the load the working slot shares the original's pixels; only once the events
    // queued by the load have run does it hold a copy of its own.
    EXPECT_TRUE(form->Image3->picture().sharesPixelsWith(form->Image2->picture()));
    QCoreApplication::processEvents();
    EXPECT_FALSE(form->Image3->picture().sharesPixelsWith(form->Image2->picture()));
    expectSlots(loaded, loaded, loaded);
    form->Button3->click();
    Picture converted = loaded;
    convertPicture(converted, Method::TwoColourAverage, 50);
    expectSlots(converted, loaded, converted);
    // The conversion changes the working picture in place, and the display then shows those very
    // pixels.
    EXPECT_TRUE(form->Image1->picture().sharesPixelsWith(form->Image3->picture()));
}

TEST_F(FilesTest, CancelChangesNothing) {
    form->Button3->click();
    const Picture converted = form->Image1->picture();
    const QString title = form->windowTitle();
    // A null answer makes the fixture's dialog report a cancel; neither the load nor the save may
    // touch the title, the slots or the folder.
    answers.push_back(QString());  // cancel
    form->Button2->click();
    answers.push_back(QString());
    form->Button1->click();
    EXPECT_EQ(form->windowTitle(), title);
    expectSlots(converted, samplePicture(), converted);
    EXPECT_EQ(folder.isValid() && QDir(folder.path()).isEmpty(), true);
    // Both dialogs must still have been asked, open first and save second.
    EXPECT_EQ(dialogKinds, (std::vector{FileDialog::Kind::Open, FileDialog::Kind::Save}));
}

TEST_F(FilesTest, FailedLoadShowsTheNewNameAndKeepsThePictures) {
    // A PNG signature is an invalid bitmap and a file cut off after four bytes is a read error;
    // each shown text ends in the full stop the error box adds.
    const struct {
        const char* name;
        std::string bytes;
        const char* shown;
    } cases[] = {
        {"photo.png", "\x89PNG\r\n\x1a\n0000000000", "ビットマップ画像が無効です."},
        {"short.bmp", "BM12", "ストリームからの読み取りエラー."},
    };
    form->Button3->click();
    const Picture converted = form->Image1->picture();
    for (const auto& c : cases) {
        errors.clear();
        const QString path = writeBytes(c.name, c.bytes);
        load(path);
        // Although the load fails, the title takes the new path while the slots and the display
        // size stay those of the converted sample.
        EXPECT_EQ(form->windowTitle(), path);
        EXPECT_EQ(errorTexts(), QStringList{QString::fromUtf8(c.shown)});
        expectSlots(converted, samplePicture(), converted);
        EXPECT_EQ(form->Image1->size(), QSize(1169, 809));
    }

    errors.clear();
    const QString missing = folder.filePath("missing.bmp");
    // A file that can't be opened at all also puts its path in the title; its message ends in a
    // blank and so gets no full stop.
    load(missing);
    EXPECT_EQ(form->windowTitle(), missing);
    // Ends in a blank, so no "." is added.
    EXPECT_EQ(errorTexts(),
              QStringList{"ファイル " + missing +
                          " は開けません。 そのようなファイルやディレクトリはありません "});
}

TEST_F(FilesTest, SavesTheDisplayedPictureUnderExactlyTheGivenName) {
    // The name has no extension and none is added; the size pins the exact length of the sample
    // written as a bitmap.
    const QString path = folder.filePath("no-extension");
    save(path);
    EXPECT_EQ(form->windowTitle(), path);
    EXPECT_EQ(readBmpFile(path.toStdString()), samplePicture());
    EXPECT_EQ(QFileInfo(path).size(), 2654262);

    form->Button3->click();
    save(path);  // replaced without a question
    EXPECT_EQ(readBmpFile(path.toStdString()), form->Image1->picture());
    // The replacing file holds the converted picture and carries these resolution values.
    EXPECT_EQ(readBmpFile(path.toStdString()).resolution(), (Resolution{11811, 11811}));
    EXPECT_TRUE(errors.empty());
}

TEST_F(FilesTest, FailedSaveLeavesAnExistingFileIntact) {
    const QString target = writeBytes("existing.bmp", "precious");
    const QString impossible = folder.filePath("missing-folder/picture.bmp");
    // The target folder doesn't exist, so creating the file fails before anything is written and
    // the unrelated existing file keeps its bytes.
    save(impossible);
    EXPECT_EQ(form->windowTitle(), impossible);
    EXPECT_EQ(errorTexts(),
              QStringList{"ファイル \"" + impossible +
                          "\" を作成できません。そのようなファイルやディレクトリはありません."});
    std::ifstream in(target.toStdString());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "precious");
}

// A FIFO nobody reads would hold the window until someone did: saving into one, or into a
// device, is refused at once, as loading from one is, in the save's own words.
TEST_F(FilesTest, SavingIntoAFifoOrADeviceIsRefusedAtOnce) {
    const QString fifo = folder.filePath("fifo.bmp");
    // An open for writing on a FIFO with no reader would block, and /dev/full is a device; neither
    // is a regular file, so both must be refused with the save's NotARegularFile text.
    ASSERT_EQ(::mkfifo(fifo.toStdString().c_str(), 0600), 0);
    for (const QString& target : {fifo, QStringLiteral("/dev/full")}) {
        errors.clear();
        save(target);
        EXPECT_EQ(form->windowTitle(), target);
        EXPECT_EQ(errorTexts(), QStringList{"ファイル \"" + target +
                                            "\" を作成できません。通常のファイルではありません."});
    }
}

TEST_F(FilesTest, LoadingResizesThePictureAndTheScrollRange) {
    load(write("small.bmp", gradient(640, 480)));
    EXPECT_EQ(form->Image1->size(), QSize(640, 480));
    // The client area is larger than the picture; the exact sizes are what the layout must give
    // for each picture.
    EXPECT_EQ(form->client()->size(), QSize(832, 870));

    load(write("large.bmp", gradient(2000, 1500)));
    EXPECT_EQ(form->Image1->size(), QSize(2000, 1500));
    EXPECT_EQ(form->client()->size(), QSize(2192, 1524));
    // Only after events run are the scroll bars shown and their ranges updated.
    QCoreApplication::processEvents();  // the screen shows the change once the command has ended
    QScrollBar* across = form->scrollArea()->horizontalScrollBar();
    QScrollBar* down = form->scrollArea()->verticalScrollBar();
    EXPECT_TRUE(across->isVisible());
    EXPECT_TRUE(down->isVisible());
    const QSize viewport = form->scrollArea()->viewport()->size();
    // Each maximum is the client extent minus the viewport, so scrolling reaches the last pixel in
    // both directions.
    EXPECT_EQ(across->maximum(), 2192 - viewport.width()) << "reaches the far right edge";
    EXPECT_EQ(down->maximum(), 1524 - viewport.height()) << "reaches the bottom edge";
}

TEST_F(FilesTest, EmptyFileIsAnEmptyPicture) {
    // A zero-byte file loads without error as an empty picture; converting it leaves it empty and
    // saving it writes zero bytes.
    load(writeBytes("empty.bmp", ""));
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(form->Image1->size(), QSize(0, 0));
    EXPECT_TRUE(form->Image3->picture().isEmpty());
    form->Button3->click();
    EXPECT_TRUE(form->Image1->picture().isEmpty());
    const QString saved = folder.filePath("saved.bmp");
    save(saved);
    EXPECT_EQ(QFileInfo(saved).size(), 0);
    EXPECT_TRUE(errors.empty());
}

// The open and save dialogs each keep the last name they returned rather than sharing one.
TEST_F(FilesTest, DialogsRememberTheirOwnLastName) {
    const QString opened = write("a.bmp", gradient(4, 4));
    load(opened);
    save(folder.filePath("b.bmp"));
    EXPECT_EQ(form->OpenDialog1->fileName(), opened);
    EXPECT_EQ(form->SaveDialog1->fileName(), folder.filePath("b.bmp"));
}

// A restore right after start brings back the sample even when a conversion came before it.
TEST_F(FilesTest, RestoreRightAfterStartShowsTheSample) {
    form->Button3->click();
    form->Button5->click();
    expectSlots(samplePicture(), samplePicture(), samplePicture());
}

// Memory running out in a load or a conversion (an address-space limit, as `ulimit -v` sets)
// is reported in Japanese and leaves the three slots as they were; the window goes on.
TEST_F(FilesTest, OutOfMemoryLeavesTheSlotsIntact) {
#ifdef VELMIRO_EMULATED
    GTEST_SKIP() << "an emulated program can't run under an address-space limit";
#endif
    const Picture large = gradient(3000, 2000);  // 18 MB, too small for the reader's own check
    const QString path = write("large.bmp", large);
    const Picture small = gradient(30, 20);
    load(write("small.bmp", small));
    form->Button3->click();
    const Picture converted = form->Image1->picture();

    // Only the forked child takes the address-space limit, so the test process keeps its memory;
    // the child reports through its exit code how many checks failed.
    const pid_t child = ::fork();
    if (child == 0) {
        std::ifstream statm("/proc/self/statm");
        std::size_t pages = 0;
        statm >> pages;
        // The limit is the child's current size, read from /proc/self/statm in pages, plus 8 MiB,
        // which leaves too little room for the 18 MB picture.
        const rlim_t limit = pages * ::sysconf(_SC_PAGESIZE) + (std::size_t{8} << 20);
        const struct rlimit cap { limit, limit };
        ::setrlimit(RLIMIT_AS, &cap);
        int failures = 0;
        auto slotsIntact = [&] {
            return form->Image1->picture() == converted && form->Image2->picture() == small &&
                   form->Image3->picture() == converted;
        };
        // Each check adds one to failures instead of using gtest assertions, whose reports would
        // stay in the child.
        load(path);
        failures += !slotsIntact() || errorTexts() != QStringList{"メモリが足りません."};
        errors.clear();
        const QString saved = folder.filePath("after-failure.bmp");
        // After a failed load the window still works: saving must write the converted picture with
        // no error.
        save(saved);
        failures += !errors.empty() || readBmpFile(saved.toStdString()) != converted;
        form->Image3->setPicture(large);  // a working picture too large to convert now
        form->Image1->setPicture(large);
        form->Button3->click();
        failures += form->Image1->picture() != large || form->Image3->picture() != large ||
                    errorTexts() != QStringList{"メモリが足りません."};
        ::_exit(failures);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A crash ends the child by a signal instead of an exit, which this tells apart from failed
    // checks.
    ASSERT_TRUE(WIFEXITED(status)) << "the window crashed";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "slots changed or the message differs";
}

// A name in any bytes the file system holds opens: here Shift_JIS "写真.bmp", as an old
// archive unpacks it, which is no UTF-8.
TEST_F(FilesTest, ANameInOtherBytesThanUtf8OpensAtStart) {
    const Picture picture = gradient(12, 8);
    // The name is built from raw bytes that are not UTF-8 and handed to openAtStart as bytes, so
    // no text conversion stands between it and the file.
    const QByteArray name = QFile::encodeName(folder.path()) + "/\x8e\xca\x90\x5e.bmp";
    writeBmpFile(picture, name.toStdString());
    form->openAtStart(name);
    EXPECT_TRUE(errors.empty()) << errorTexts().join("; ").toStdString();
    expectSlots(picture, picture, picture);
}

// The same name chosen in the open dialog or dropped on the window, and saved onto through the
// save dialog: Qt's text shows its bytes as replacement characters, and the window still
// finds the file by them.
TEST_F(FilesTest, ANameInOtherBytesThanUtf8LoadsFromTheDialogAndADropAndIsSavedOnto) {
    const Picture picture = gradient(12, 8);
    const QByteArray name = QFile::encodeName(folder.path()) + "/\x8e\xca\x90\x5e.bmp";
    writeBmpFile(picture, name.toStdString());
    const QString shown = QFile::decodeName(name);
    // Decoding these bytes to text and encoding it back must not give them again, or the case of a
    // shown name that differs from the file's bytes would not be tested.
    ASSERT_NE(QFile::encodeName(shown), name) << "Qt's text holds these bytes after all";

    load(shown);
    EXPECT_TRUE(errors.empty()) << errorTexts().join("; ").toStdString();
    expectSlots(picture, picture, picture);

    const Picture other = gradient(30, 20);
    const QString otherPath = write("other.bmp", other);
    // Loading another picture first makes the drop's result visible in the slots.
    load(otherPath);
    QMimeData data;
    // The URL is built by percent-encoding the raw bytes, keeping '/' as it is, so it names the
    // file by its bytes and not by the shown text.
    data.setUrls({QUrl::fromEncoded("file://" + name.toPercentEncoding("/"))});
    QDragEnterEvent enter(QPoint(500, 400), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(500, 400), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form.get(), &drop);
    // The dropped file is loaded from the event queue, so events must run before the slots are
    // checked.
    QCoreApplication::processEvents();
    EXPECT_TRUE(errors.empty()) << errorTexts().join("; ").toStdString();
    expectSlots(picture, picture, picture);

    load(otherPath);
    // Saving onto the shown name must write into the file of those bytes, leaving only it and
    // other.bmp in the folder.
    save(shown);
    EXPECT_TRUE(errors.empty()) << errorTexts().join("; ").toStdString();
    EXPECT_EQ(readBmpFile(name.toStdString()), other) << "saved onto the file of those bytes";
    const auto entries = std::filesystem::directory_iterator(folder.path().toStdString());
    EXPECT_EQ(std::distance(begin(entries), end(entries)), 2) << "no second file beside it";
}

// A file named at start, or dropped on the window, loads as if chosen in the open dialog.
TEST_F(FilesTest, FileGivenAtStartOrDroppedLoadsLikeTheOpenDialog) {
    const Picture first = gradient(64, 48);
    const QString firstPath = write("first.bmp", first);
    // A file named at start loads at once, sets the title and becomes the open dialog's next name.
    form->openAtStart(firstPath);
    EXPECT_EQ(form->windowTitle(), firstPath);
    expectSlots(first, first, first);
    EXPECT_EQ(form->Image1->size(), QSize(64, 48));
    EXPECT_EQ(form->OpenDialog1->fileName(), firstPath) << "the dialog offers it next";

    const Picture second = gradient(20, 10);
    const QString secondPath = write("second.bmp", second);
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(secondPath)});
    QDragEnterEvent enter(QPoint(500, 400), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(500, 400), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form.get(), &drop);
    // The drop is accepted at once, but its load waits for the event queue, so the title still
    // shows the first file until events run.
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_EQ(form->windowTitle(), firstPath) << "loaded only after the drop is answered";
    QCoreApplication::processEvents();
    EXPECT_EQ(form->windowTitle(), secondPath);
    expectSlots(second, second, second);

    const QString missing = folder.filePath("missing.bmp");
    // A missing file named at start shows the same open error as the dialog and keeps the slots of
    // the last picture.
    form->openAtStart(missing);
    EXPECT_EQ(form->windowTitle(), missing);
    EXPECT_EQ(errorTexts(),
              QStringList{"ファイル " + missing +
                          " は開けません。 そのようなファイルやディレクトリはありません "});
    expectSlots(second, second, second);
}

// Method index 1 at 33 percent applied twice in the window must give, byte for byte, the file the
// command line writes for -m max -p 33 -n 2, for a gradient and random pictures of several bit
// depths.
TEST_F(FilesTest, CommandLineWritesWhatTheWindowSaves) {
    std::mt19937 random(11);
    const Picture inputs[] = {
        gradient(33, 21), velmiro::testing::randomPicture(19, 7, 8, random),
        velmiro::testing::randomPicture(300, 230, 16, random),
        velmiro::testing::randomPicture(9, 4, 32, random, {0xFF0000, 0xFF00, 0xFF, 0xFF000000})};
    for (const Picture& picture : inputs) {
        const QString input = write("input.bmp", picture);
        load(input);
        form->RadioGroup1->setItemIndex(1);
        form->Edit5->setText("33");
        form->Button3->click();
        form->Button3->click();
        const QString fromWindow = folder.filePath("window.bmp");
        save(fromWindow);

        const std::string fromCommand = folder.filePath("command.bmp").toStdString();
        std::ostringstream messages;
        EXPECT_EQ(cli::runConvertCommand(
                      {"-m", "max", "-p", "33", "-n", "2", input.toStdString(), fromCommand},
                      {0, 1, messages, false}),
                  0)
            << messages.str();
        QFile a(fromWindow), b(QString::fromStdString(fromCommand));
        ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
        // Every input is written as input.bmp, replacing the last, and both outputs are compared
        // whole, so any header or padding difference fails.
        EXPECT_EQ(a.readAll(), b.readAll()) << picture.bitsPerPixel() << " bits";
    }
    EXPECT_TRUE(errors.empty());
}

}  // namespace
}  // namespace velmiro::ui
