#pragma once

#include <QWidget>

class QLabel;

namespace VaskelDesktop {

class LanguageManager;
class LaunchAtLoginSettings;
class SettingsToggleRow;

/// The settings block that shows and switches launch at login: a toggle with a title and an
/// explanation, and the last error under it. It reads the status again whenever it is shown and
/// whenever the application becomes active. It keeps no state of its own. Main thread only.
class LaunchAtLoginSection : public QWidget
{
    Q_OBJECT

public:
    LaunchAtLoginSection(LanguageManager &languageManager, LaunchAtLoginSettings &settings,
                         QWidget *parent = nullptr);

    SettingsToggleRow *toggleRow() const { return m_toggle; }
    QLabel *errorLabel() const { return m_error; }

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void retranslate();
    void applyColours();
    void render();
    void refresh();

    LanguageManager &m_languageManager;
    LaunchAtLoginSettings &m_settings;
    SettingsToggleRow *m_toggle;
    QLabel *m_title;
    QLabel *m_explanation;
    QLabel *m_error;
};

} // namespace VaskelDesktop
