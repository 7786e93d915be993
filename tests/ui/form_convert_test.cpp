// SPDX-License-Identifier: MIT
#include "convert/red_cyan.h"
#include "form_fixture.h"
#include "ui/sample_picture.h"

namespace velmiro::ui {
namespace {

using testing::FormTest;

TEST_F(FormTest, ConvertsTheSampleLikeTheCore) {
    // Each method starts from the sample, restored by Button5, and runs at 33 percent, so every
    // result can be checked against convertPixelByPixel on a fresh sample.
    for (int method = 0; method < kMethodCount; ++method) {
        form->Button5->click();  // back to the sample
        form->RadioGroup1->setItemIndex(method);
        form->Edit5->setText("33");
        form->Button3->click();
        Picture expected = samplePicture();
        convertPixelByPixel(expected, Method(method), 33);
        // The displayed and the working slots must both hold the result, while Image2 keeps the
        // sample untouched across all methods.
        EXPECT_EQ(form->Image1->picture(), expected) << method;
        EXPECT_EQ(form->Image3->picture(), expected) << method;
        EXPECT_EQ(form->Image2->picture(), samplePicture()) << "the original is never touched";
    }
    // No entry here is ever rejected, so no error box may have been shown during the whole loop.
    EXPECT_TRUE(errors.empty());
}

// With no restore between the clicks, the second conversion starts from the first one's result, so
// the expected picture is converted twice with the settings the form starts with.
TEST_F(FormTest, ConversionsBuildOnOneAnother) {
    form->RadioGroup1->setItemIndex(int(Method::Average));
    form->Button3->click();
    form->Button3->click();
    Picture expected = samplePicture();
    convertPicture(expected, Method::Average, 50);
    convertPicture(expected, Method::Average, 50);
    EXPECT_EQ(form->Image1->picture(), expected);
    EXPECT_EQ(form->Image3->picture(), expected);
}

// 150 is clamped to 100 and -5 to 0 for the conversion, but the entry keeps the typed text; the
// method is the one the form starts with.
TEST_F(FormTest, PercentageIsLimitedButTheEntryKeepsItsText) {
    form->Edit5->setText("150");
    form->Button3->click();
    Picture expected = samplePicture();
    convertPicture(expected, Method::TwoColourAverage, 100);
    EXPECT_EQ(form->Image1->picture(), expected);
    EXPECT_EQ(form->Edit5->text(), "150");

    // Restoring first makes the second check start from the sample rather than from the 100
    // percent result.
    form->Button5->click();
    form->Edit5->setText("-5");
    form->Button3->click();
    expected = samplePicture();
    convertPicture(expected, Method::TwoColourAverage, 0);
    EXPECT_EQ(form->Image1->picture(), expected);
}

TEST_F(FormTest, BadPercentageShowsTheErrorAndChangesNothing) {
    // Empty text, a decimal, letters and a trailing blank are each rejected, so no surrounding
    // whitespace is accepted; each shown text ends in the full stop the box adds.
    const struct {
        const char* text;
        const char* shown;
    } cases[] = {
        {"", "'''' は整数ではありません."},
        {"5.5", "''5.5'' は整数ではありません."},
        {"abc", "''abc'' は整数ではありません."},
        {"50 ", "''50 '' は整数ではありません."},
    };
    for (const auto& c : cases) {
        errors.clear();
        form->Edit5->setText(QString::fromUtf8(c.text));
        form->Button3->click();
        // Each click shows exactly one error, owned by the form and titled with the name the test
        // program runs under, and leaves both pictures and the entry text as they were.
        ASSERT_EQ(errors.size(), 1u) << c.text;
        EXPECT_EQ(errors[0].text, QString::fromUtf8(c.shown));
        EXPECT_EQ(errors[0].owner, form.get());
        EXPECT_EQ(errors[0].title, "ui_tests");
        EXPECT_EQ(form->Image1->picture(), samplePicture());
        EXPECT_EQ(form->Image3->picture(), samplePicture());
        EXPECT_EQ(form->Edit5->text(), QString::fromUtf8(c.text));
    }
}

// A full stop is added only after a last character ordered above '.': ',' and a blank come before
// it and get nothing, '/' and the Japanese characters after it; '.' itself and an empty text stay
// as given.
TEST(ErrorBoxText, AddsAFullStopAfterCharactersAboveIt) {
    EXPECT_EQ(ErrorBox::textFor("abc"), "abc.");
    EXPECT_EQ(ErrorBox::textFor(QString::fromUtf8("ビットマップ画像が無効です")),
              QString::fromUtf8("ビットマップ画像が無効です."));
    EXPECT_EQ(ErrorBox::textFor("ends in a blank "), "ends in a blank ");
    EXPECT_EQ(ErrorBox::textFor("already."), "already.");
    EXPECT_EQ(ErrorBox::textFor("comma,"), "comma,");  // ',' comes before '.'
    EXPECT_EQ(ErrorBox::textFor("slash/"), "slash/.");
    EXPECT_EQ(ErrorBox::textFor(""), "");
}

// The box shows text exactly as it is: markup in an entry stays markup.
TEST(ErrorBoxText, IsPlainText) {
    const QString text = ErrorBox::textFor("''<b>5</b>&lt;a<br>b'' は整数ではありません");
    // The text holds tags and an entity; a plain-text box must show them literally instead of
    // rendering them.
    const auto box = ErrorBox::create(nullptr, text);
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->text(), text);
}

// The title comes from the name the program was started by, a link's name as it is.
TEST(ErrorBoxText, TitleIsTheProgramsNameAsStarted) {
    // The folder and the part from the '.' on are dropped; letter case is not always kept, as
    // 'LinkName' becoming 'Linkname' and 'VELMIRO' becoming 'Velmiro' show, while an all-lowercase
    // name stays as it is.
    EXPECT_EQ(ErrorBox::titleFor("/usr/bin/velmiro"), "velmiro");
    EXPECT_EQ(ErrorBox::titleFor("/tmp/LinkName.bin"), "Linkname");
    EXPECT_EQ(ErrorBox::titleFor("./VELMIRO"), "Velmiro");
    EXPECT_EQ(ErrorBox::titleFor("/opt/.hidden"), "") << "empty after the cut";
}

}  // namespace
}  // namespace velmiro::ui
