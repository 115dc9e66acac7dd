#pragma once

#include <QFrame>
#include <QMap>
#include <QPointer>
#include <QSize>
#include <QString>

#include <optional>

class QAbstractButton;
class QHBoxLayout;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace VaskelDesktop {

/// The three measured sections of a creation dialog's card.
enum class CreationDialogSection { Title, Body, Actions };

/// The frame of every creation form: a card with a title block, a body that scrolls when it
/// does not fit and an action row. It sizes the card to the modal layer it sits on (its parent
/// widget) and gives the body the height that is left. It holds no form logic. Main thread.
class CreationDialog : public QWidget
{
    Q_OBJECT

public:
    using Heights = QMap<CreationDialogSection, double>;

    static constexpr int kMinWidth = 320;
    static constexpr int kMaxWidth = 720;
    static constexpr int kHostMargin = 48;
    static constexpr int kMaxHeight = 720;
    static constexpr int kPadding = 24;
    static constexpr int kSpacing = 12;
    static constexpr double kTolerance = 0.5;

    CreationDialog(const QString &title, const std::optional<QString> &subtitle, int width,
                   QWidget *parent = nullptr);

    /// The card width for a preferred width and a host width (0: no host known).
    static int cardWidth(double preferred, double hostWidth);
    /// The fixed body height for a host height (0: none known) and the accepted heights.
    static double bodyHeight(double hostHeight, const Heights &heights);
    /// `stored` with the acceptable entries of `incoming`: finite, not negative, rounded to
    /// half points, and kept unchanged when within `tolerance` of the stored value.
    static Heights mergedHeights(const Heights &stored, const Heights &incoming,
                                 double tolerance);

    QVBoxLayout *bodyLayout() const { return m_bodyLayout; }
    QHBoxLayout *actionsLayout() const { return m_actionsLayout; }
    QFrame *card() const { return m_card; }
    /// The width the form rows are told: the card width less its padding.
    int formWidth() const;
    const Heights &heights() const { return m_heights; }
    void setTitle(const QString &title);
    void setSubtitle(const std::optional<QString> &subtitle);

    QSize sizeHint() const override;

    /// Measures the sections again and lays the card out; the forms call it after changing
    /// which rows they show.
    void relayout();
    /// Return and Enter press `button` while it is enabled.
    void setReturnButton(QAbstractButton *button) { m_returnButton = button; }
    /// The widget that takes the focus each time the dialog is shown.
    void setInitialFocus(QWidget *widget) { m_initialFocus = widget; }

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    QSize hostSize() const;

    int m_width;
    QFrame *m_card;
    QWidget *m_titleBlock;
    QLabel *m_title;
    QLabel *m_subtitle;
    QScrollArea *m_scroll;
    QWidget *m_bodyInner;
    QVBoxLayout *m_bodyLayout;
    QWidget *m_actions;
    QHBoxLayout *m_actionsLayout;
    Heights m_heights;
    QPointer<QWidget> m_watchedHost;
    QPointer<QAbstractButton> m_returnButton;
    QPointer<QWidget> m_initialFocus;
    bool m_laying = false;
};

/// A labelled row of a creation form: label and content side by side, or stacked below 420
/// px of available width (the enclosing dialog's form width; unlimited outside a dialog).
class CreationFormRow : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kStackBelow = 420;
    static constexpr int kLabelWidth = 100;

    CreationFormRow(const QString &label, QWidget *content, QWidget *parent = nullptr);

    bool isStacked() const { return m_stacked; }
    QLabel *label() const { return m_label; }
    void setLabelText(const QString &text);
    /// Picks the layout for `availableWidth`.
    void setAvailableWidth(int availableWidth);

private:
    QLabel *m_label;
    QWidget *m_content;
    bool m_stacked = false;
};

} // namespace VaskelDesktop
