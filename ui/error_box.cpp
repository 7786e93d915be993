// SPDX-License-Identifier: MIT
#include "ui/error_box.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <exception>
#include <new>

#include "base/error.h"
#include "ui/error_texts.h"

namespace velmiro::ui {
// A final "." where the last character's code is above that of "." (any character beyond ASCII
// is).
QString ErrorBox::textFor(const QString& message) {
    if (!message.isEmpty() && message.back().unicode() > u'.') return message + u'.';
    return message;
}

QString ErrorBox::titleFor(const QString& programPath) {
    QString name = QFileInfo(programPath).fileName();
    name = name.left(name.indexOf(u'.'));  // no "." keeps the whole name
    return name.left(1) + name.mid(1).toLower();
}

// The name the program was started by, a link's own name included: not the resolved file.
QString ErrorBox::title() {
    const QStringList arguments = QCoreApplication::arguments();
    return titleFor(arguments.isEmpty() ? QString() : arguments.constFirst());
}

std::unique_ptr<QMessageBox> ErrorBox::create(QWidget* owner, const QString& text) {
    auto box =
        std::make_unique<QMessageBox>(QMessageBox::Critical, title(), text, QMessageBox::Ok, owner);
    box->setTextFormat(Qt::PlainText);  // entries and paths are shown exactly as they are
    return box;
}

void ErrorBox::show(QWidget* owner, const QString& message, const Conversation& conversation) {
    const QString text = textFor(message);
    if (conversation.showError) {
        conversation.showError(owner, title(), text);
        return;
    }
    create(owner, text)->exec();
}

void runHandler(QWidget* owner, const std::function<void()>& handler,
                const Conversation& conversation) {
    try {
        handler();
    } catch (const std::bad_alloc&) {
        ErrorBox::show(owner, windowText(Error(Problem::OutOfMemory)), conversation);
    } catch (const Error& e) {
        ErrorBox::show(owner, windowText(e), conversation);
    } catch (const std::exception& e) {
        ErrorBox::show(owner, QString::fromUtf8(e.what()), conversation);
    }
}

}  // namespace velmiro::ui
