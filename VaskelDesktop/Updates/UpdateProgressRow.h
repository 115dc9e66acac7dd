#pragma once

#include <QWidget>

#include <optional>

class QVBoxLayout;

namespace VaskelDesktop {

class UpdateInstaller;

/// One installation as it goes: the offered version, the stage, a progress bar while the tool
/// works, and on failure its text with a Retry button that asks to install again. Follows the
/// installer and the language live. Main thread only.
class UpdateProgressRow : public QWidget
{
    Q_OBJECT

public:
    UpdateProgressRow(UpdateInstaller *installer, std::optional<QString> offeredVersion,
                      QWidget *parent = nullptr);

protected:
    void changeEvent(QEvent *event) override;

private:
    void rebuild();
    void retry();

    UpdateInstaller *m_installer;
    std::optional<QString> m_offeredVersion;
    QVBoxLayout *m_layout;
    QWidget *m_content = nullptr;
};

} // namespace VaskelDesktop
