#pragma once

#include "GlassChrome/GlassButton.h"

#include <QStringList>
#include <QWidget>

#include <functional>

class QHBoxLayout;
class QLabel;
class QMenu;

namespace VaskelDesktop {

/// Segments of capsule glass buttons sharing the row; the selected one is prominent. A tap writes
/// the selection. Options are keys shown through `label`. Main thread.
class GlassSegmentedControl : public QWidget
{
    Q_OBJECT

public:
    GlassSegmentedControl(QStringList options, QString selection,
                          std::function<QString(const QString &)> label, QWidget *parent = nullptr);

    QString selection() const { return m_selection; }
    /// Sets the selection (also to a value that is no option: then no segment is prominent).
    void setSelection(const QString &selection);
    QList<GlassButton *> segments() const { return m_segments; }

signals:
    void selectionChanged(const QString &selection);

private:
    void restyle();

    QStringList m_options;
    QString m_selection;
    QList<GlassButton *> m_segments;
};

/// A caption and two small capsule buttons that step an integer within inclusive bounds; each
/// button is disabled once its bound is reached.
class GlassStepper : public QWidget
{
    Q_OBJECT

public:
    GlassStepper(int value, int minimum, int maximum, int step, QWidget *parent = nullptr);

    int value() const { return m_value; }
    /// The caller's value, also one outside the bounds.
    void setValue(int value);
    void setCaption(const QString &caption);
    GlassButton *decreaseButton() const { return m_decrease; }
    GlassButton *increaseButton() const { return m_increase; }

signals:
    void valueChanged(int value);

private:
    void refresh();

    int m_value;
    int m_minimum;
    int m_maximum;
    int m_step;
    QLabel *m_caption;
    GlassButton *m_decrease;
    GlassButton *m_increase;
};

/// A capsule showing the chosen option and a chevron; a click opens a menu of the options with a
/// check mark on the chosen one. Choosing an item writes the selection.
class GlassMenuPicker : public QAbstractButton
{
    Q_OBJECT

public:
    GlassMenuPicker(QStringList options, QString selection,
                    std::function<QString(const QString &)> optionLabel, bool compact,
                    QWidget *parent = nullptr);

    QString selection() const { return m_selection; }
    void setSelection(const QString &selection);
    /// The menu as it opens now (built afresh on each click).
    QMenu *menu() const { return m_menu; }
    bool isHovering() const { return m_hovering; }
    GlassControlColors shownColors() const;

    QSize sizeHint() const override;

signals:
    void selectionChanged(const QString &selection);

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void openMenu();
    QFont labelFont() const;

    QStringList m_options;
    QString m_selection;
    std::function<QString(const QString &)> m_label;
    bool m_compact;
    bool m_hovering = false;
    QMenu *m_menu;
};

/// A capsule backing behind any content: the pill (glass fill and rim, else the sunken fill with
/// no outline) or the chip (glass fill and rim, else the raised fill with the strong border).
class GlassBacking : public QWidget
{
    Q_OBJECT

public:
    enum class Kind { pill, chip };

    explicit GlassBacking(Kind kind, QWidget *parent = nullptr);

    GlassControlColors colors() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Kind m_kind;
};

/// A half-point line in the soft border colour, as wide as offered.
class GlassHairlineDivider : public QWidget
{
    Q_OBJECT

public:
    explicit GlassHairlineDivider(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace VaskelDesktop
