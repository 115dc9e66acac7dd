#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QMessageBox;

namespace VaskelDesktop {

/// Shows the status poller's error alert. Main thread only.
class ErrorAlertPresenter : public QObject
{
    Q_OBJECT

public:
    using Replacement = std::function<void(const QString &message)>;

    explicit ErrorAlertPresenter(QObject *parent = nullptr);
    ~ErrorAlertPresenter() override;

    /// When set, every message goes to `replacement` and no alert is built (tests, embedders).
    void setReplacement(Replacement replacement);

    /// A critical alert with `message` as its informative text: as a sheet on the active window
    /// (else the first visible window without a modal child), run modally when there is none.
    void showErrorAlert(const QString &message);

    /// The alert shown as a sheet, while it is open.
    QMessageBox *openAlert() const;

private:
    Replacement m_replacement;
    QPointer<QMessageBox> m_alert;
};

} // namespace VaskelDesktop
