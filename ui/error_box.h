// SPDX-License-Identifier: MIT
#pragma once

#include <QMessageBox>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

#include "ui/conversation.h"

namespace velmiro::ui {

// The application's one way of showing an error: a modal critical message box with one OK
// button, owned by the main window.
namespace ErrorBox {

// The message with a final "." when its last character comes after "." in code order.
QString textFor(const QString& message);
// The program's name without folder, cut at its first ".", all but its first letter lower.
QString titleFor(const QString& programPath);
// The title for the name the program was started by.
QString title();

// The box for a message already ending as shown (see textFor), as plain text.
std::unique_ptr<QMessageBox> create(QWidget* owner, const QString& text);

// Shows the box, or tells `conversation` what it would show.
void show(QWidget* owner, const QString& message, const Conversation& conversation = {});

}  // namespace ErrorBox

// Runs one handler: an error it raises ends it, is shown in the error box owned by `owner`, and
// the program carries on. Handlers themselves never catch.
void runHandler(QWidget* owner, const std::function<void()>& handler,
                const Conversation& conversation = {});

}  // namespace velmiro::ui
