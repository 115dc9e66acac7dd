/*
 * Shows an error message in a critical message box, or hands it to a replacement callback if one
 * is set, in which case no box is built. The box is remembered so that the destructor can take an
 * open alert down with the presenter.
 */
#include "ErrorAlertPresenter.h"

#include "DaemonPrompts.h"
#include "SharedUI/AlertHostWindow.h"

#include <QMessageBox>
#include <QWidget>

namespace VaskelDesktop {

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
    // NoButton leaves the box empty, so the button added below is the only one.
    auto *box = new QMessageBox(QMessageBox::Critical, content.title, content.title,
                                QMessageBox::NoButton);
    box->setInformativeText(content.informativeText);
    box->addButton(content.buttonTitle, QMessageBox::AcceptRole);
    box->setAttribute(Qt::WA_DeleteOnClose);
    m_alert = box;
    AlertHostWindow::presentAlert(box, nullptr);
}

QMessageBox *ErrorAlertPresenter::openAlert() const
{
    return m_alert;
}

} // namespace VaskelDesktop

#include "moc_ErrorAlertPresenter.cpp"
