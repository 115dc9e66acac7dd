/*
 * Replaces whatever the clipboard holds with one plain string through Qt's application-wide
 * clipboard object.
 */
#include "SharedUI/CopyToPasteboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace VaskelDesktop {

void copyToPasteboard(const QString &text)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}

} // namespace VaskelDesktop
