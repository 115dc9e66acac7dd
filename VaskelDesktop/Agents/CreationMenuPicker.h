#pragma once

#include <QFrame>
#include <QList>
#include <QPointer>
#include <QPushButton>
#include <QString>

#include <optional>

namespace VaskelDesktop {

/// One choice of a `CreationMenuPicker`.
struct CreationMenuOption
{
    QString value;
    QString title;
    bool enabled = true;
    bool operator==(const CreationMenuOption &) const = default;
};

/// What a key press does to an open picker panel.
struct CreationMenuKeyResult
{
    int highlighted = 0;
    bool consumed = false;
    bool choose = false;  ///< choose the highlighted item, then close
    bool dismiss = false; ///< close without choosing
    bool operator==(const CreationMenuKeyResult &) const = default;
};

class CreationMenuPanel;

/// A pop-up choice button of the creation forms: a click opens a panel under the button that
/// lists the options with a check mark on the selected one. Up and Down move the highlight
/// over the enabled options (wrapping), Home and End go to the first and last enabled one, a
/// letter highlights the first enabled option starting with it, Return chooses, Escape closes.
/// The panel also closes on a click elsewhere and when the window moves, resizes or closes.
/// Main thread.
class CreationMenuPicker : public QPushButton
{
    Q_OBJECT

public:
    explicit CreationMenuPicker(const QString &accessibleLabel, QWidget *parent = nullptr);
    ~CreationMenuPicker() override;

    /// The panel's answer to a key (Qt key code and its text) with `highlighted` current.
    static CreationMenuKeyResult handleKey(const QList<CreationMenuOption> &options,
                                           int highlighted, int key, const QString &text);
    /// The index of the option holding `value`; 0 when none does.
    static int selectedIndex(const QList<CreationMenuOption> &options, const QString &value);

    /// Replaces the options and the selection. While the panel is open the button keeps what it
    /// shows until the panel closes; the newest update wins.
    void setOptions(const QList<CreationMenuOption> &options, const QString &value);
    void setValue(const QString &value);
    QString value() const { return m_value; }
    const QList<CreationMenuOption> &options() const { return m_options; }
    /// A title shown on the button in place of the selected option's.
    void setDisplayTitle(const std::optional<QString> &title);

    /// Opens the panel (what a click does); nothing without options or while disabled.
    void present();
    void dismiss();
    bool isOpen() const { return m_panel != nullptr; }
    int highlighted() const { return m_highlighted; }
    CreationMenuPanel *panel() const { return m_panel; }

    /// Runs `handleKey` on the open panel.
    bool keyOnPanel(int key, const QString &text);
    /// Chooses row `index` (a click on the row).
    void choose(int index);
    void hover(int index);

signals:
    /// The user chose `value`.
    void activated(const QString &value);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void applyToButton();
    void watchWindow(bool watch);

    QList<CreationMenuOption> m_options;
    QString m_value;
    std::optional<QString> m_displayTitle;
    int m_highlighted = 0;
    bool m_buttonSyncPending = false;
    QPointer<CreationMenuPanel> m_panel;
    QPointer<QWidget> m_watchedWindow;
};

/// The open list of a `CreationMenuPicker`: a frameless pop-up window.
class CreationMenuPanel : public QFrame
{
    Q_OBJECT

public:
    CreationMenuPanel(CreationMenuPicker *picker);
    void refresh();
    QList<QPushButton *> rows() const { return m_rows; }

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<CreationMenuPicker> m_picker;
    QList<QPushButton *> m_rows;
};

} // namespace VaskelDesktop
