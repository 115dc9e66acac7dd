#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;
class QMessageBox;
class QVBoxLayout;

namespace VaskelDesktop {

class LanguageManager;
class SettingsToggleRow;
class UninstallManager;
struct UninstallSectionPresentation;

/// The settings card through which the user previews and carries out the removal of the
/// product: the remove-local-data switch, then one block per state of the uninstall flow. The
/// execution waits behind a confirmation dialog; a retry does not ask again. Changing the switch
/// drops a shown plan, so a plan always runs with the choice it was made with. Main thread only.
class UninstallSection : public QWidget
{
    Q_OBJECT

public:
    UninstallSection(LanguageManager &languageManager, UninstallManager &manager,
                     QWidget *parent = nullptr);

    SettingsToggleRow *toggleRow() const { return m_toggle; }
    /// The confirmation dialog while it is shown, else null.
    QMessageBox *confirmation() const { return m_confirmation; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void retranslate();
    void applyColours();
    void render();
    void askForConfirmation();
    QWidget *planBlock(const UninstallSectionPresentation &shown);
    QWidget *completedBlock(const UninstallSectionPresentation &shown);
    QWidget *failedBlock(const UninstallSectionPresentation &shown);
    QWidget *grantGroup(const UninstallSectionPresentation &shown);

    LanguageManager &m_languageManager;
    UninstallManager &m_manager;
    QLabel *m_header;
    QLabel *m_description;
    QLabel *m_toggleTitle;
    QLabel *m_toggleExplanation;
    SettingsToggleRow *m_toggle;
    QVBoxLayout *m_blockLayout;
    QWidget *m_block = nullptr;
    QPointer<QMessageBox> m_confirmation;
    bool m_dark = false;
};

} // namespace VaskelDesktop
