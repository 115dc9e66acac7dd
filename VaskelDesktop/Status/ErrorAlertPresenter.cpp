#include "ErrorAlertPresenter.h"

#include "DaemonPrompts.h"

#include <QApplication>
#include <QMessageBox>
#include <QWidget>

namespace VaskelDesktop {

namespace {

bool hasModalChild(const QWidget *window)
{
    const QWidget *modal = QApplication::activeModalWidget();
    return modal && modal != window && modal->parentWidget() &&
           modal->parentWidget()->window() == window;
}

QWidget *sheetHost()
{
    QWidget *active = QApplication::activeWindow();
    if (active && !hasModalChild(active))
        return active;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->isWindow() && widget->isVisible() && !widget->isMinimized() &&
            !(widget->windowFlags() & Qt::Popup) && !qobject_cast<QMessageBox *>(widget) &&
            !hasModalChild(widget))
            return widget;
    }
    return nullptr;
}

} // namespace

ErrorAlertPresenter::ErrorAlertPresenter(QObject *parent) : QObject(parent) {}

ErrorAlertPresenter::~ErrorAlertPresenter()
{
    if (m_alert)
        delete m_alert.data();
}

void ErrorAlertPresenter::setReplacement(Replacement replacement)
{
    m_replacement = std::move(replacement);
}

void ErrorAlertPresenter::showErrorAlert(const QString &message)
{
    if (m_replacement) {
        m_replacement(message);
        return;
    }
    const DaemonPrompts::ErrorAlert content = DaemonPrompts::errorAlert(message);
    QWidget *host = sheetHost();
    auto *box = new QMessageBox(QMessageBox::Critical, content.title, content.title,
                                QMessageBox::NoButton, host);
    box->setInformativeText(content.informativeText);
    box->addButton(content.buttonTitle, QMessageBox::AcceptRole);
    if (!host) {
        box->exec();
        delete box;
        return;
    }
    host->raise();
    host->activateWindow();
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    m_alert = box;
    box->open();
}

QMessageBox *ErrorAlertPresenter::openAlert() const
{
    return m_alert;
}

} // namespace VaskelDesktop

#include "moc_ErrorAlertPresenter.cpp"
