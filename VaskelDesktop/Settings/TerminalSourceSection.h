#pragma once

#include "Settings/TerminalSourcePresentation.h"

#include <QAbstractButton>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <optional>
#include <stop_token>

class QLabel;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace VaskelDesktop {

class LanguageManager;
class TmuxSourceSettingsModel;

/// One source of the terminal source list: a mark, the name, the "Recommended" badge and the
/// session count, the whole row one button. Main thread only.
class TmuxSourceRow : public QAbstractButton
{
    Q_OBJECT

public:
    TmuxSourceRow(const TerminalSourcePresentation::Row &row, const QLocale &locale,
                  QWidget *parent = nullptr);

    const TerminalSourcePresentation::Row &row() const { return m_row; }
    /// Redraws with a new state of the same source.
    void setRow(const TerminalSourcePresentation::Row &row, const QLocale &locale);
    QSize sizeHint() const override;

signals:
    void hovered(bool inside);

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    TerminalSourcePresentation::Row m_row;
};

/// The settings block in which the user picks the tmux server the local daemon reads. It keeps
/// no model of its own: it draws the source settings, switches on a click, and asks before
/// switching to the user's own tmux. It lists the sources again shortly after it is shown.
/// Main thread only.
class TerminalSourceSection : public QWidget
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kRefreshDelay{150};

    TerminalSourceSection(LanguageManager &languageManager, TmuxSourceSettingsModel &settings,
                          QWidget *parent = nullptr);

    /// A row was clicked: nothing for the current source, the consent question for "default",
    /// otherwise a switch.
    void select(const QString &source);

    std::optional<QString> pendingConsentSource() const { return m_pendingConsentSource; }
    std::optional<QString> hoveredSource() const { return m_hoveredSource; }
    const TerminalSourcePresentation &presentation() const { return m_presentation; }
    QList<TmuxSourceRow *> rows() const { return m_rows; }
    /// The consent question while it is open.
    QMessageBox *consentDialog() const { return m_consent; }
    QProgressBar *progress() const { return m_progress; }
    QPushButton *useOwnLink() const { return m_useOwn; }
    QLabel *captionLabel() const { return m_caption; }
    QLabel *errorLabel() const { return m_error; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void retranslate();
    void applyColours();
    void render();
    void refresh();
    void setHovered(const QString &source, bool inside);
    void askConsent(const QString &source);
    void consentFinished(bool accepted);
    void switchTo(const QString &source);

    LanguageManager &m_languageManager;
    TmuxSourceSettingsModel &m_settings;
    TerminalSourcePresentation m_presentation;
    std::optional<QString> m_pendingConsentSource;
    std::optional<QString> m_hoveredSource;
    QTimer m_refreshTimer;
    std::stop_source m_refreshStop;
    QLabel *m_icon;
    QLabel *m_title;
    QLabel *m_subtitle;
    QProgressBar *m_progress;
    QWidget *m_card;
    QVBoxLayout *m_cardLayout;
    QLabel *m_caption;
    QPushButton *m_useOwn;
    QLabel *m_error;
    QList<TmuxSourceRow *> m_rows;
    QMessageBox *m_consent = nullptr;
};

} // namespace VaskelDesktop
