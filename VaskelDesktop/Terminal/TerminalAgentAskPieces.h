#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QLabel>
#include <QWidget>

/// The small controls and inks the agent question card and docks draw with. Main thread.
namespace VaskelDesktop::AgentAskPieces {

QColor accentInk(bool dark);
QColor softAccent(bool dark);
QColor onAccentInk(bool dark);
QColor primaryInk(bool dark);
QColor secondaryInk(bool dark);
QColor sunken(bool dark);
QColor softBorder(bool dark);
QColor warningInk(bool dark);
QColor successInk(bool dark);
QColor errorInk(bool dark);
QColor cardFill(bool dark);
QColor withAlpha(QColor color, double opacity);

/// A label in the reading font of `points` at `weight`, in `ink`.
QLabel *textLabel(const QString &text, double points, QFont::Weight weight, const QColor &ink);

/// A symbol of the shared set, drawn `points` tall in `tint`.
class SymbolView : public QWidget
{
public:
    SymbolView(QString symbol, double points, QColor tint, QWidget *parent = nullptr);
    const QString &symbol() const { return m_symbol; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_symbol;
    double m_points;
    QColor m_tint;
};

/// A plain button that shows only a symbol, with 4 points around it.
class SymbolButton : public QAbstractButton
{
public:
    SymbolButton(QString symbol, double points, QColor tint, QWidget *parent = nullptr);
    const QString &symbol() const { return m_symbol; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_symbol;
    double m_points;
    QColor m_tint;
};

/// A capsule tab of the question card.
class TabButton : public QAbstractButton
{
public:
    struct Look
    {
        QColor fill;
        QColor ink;
        bool check = false;
    };
    TabButton(const QString &text, Look look, QWidget *parent = nullptr);
    const Look &look() const { return m_look; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Look m_look;
};

/// A full-width button of one text on a rounded fill (the submit button).
class FilledButton : public QAbstractButton
{
public:
    FilledButton(const QString &text, QColor fill, QColor ink, QWidget *parent = nullptr);
    QColor fill() const { return m_fill; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_fill;
    QColor m_ink;
};

/// One option of a question: its number, label, recommended chip, description and a trailing
/// mark (sending, failed or chosen), on a rounded fill.
class OptionRow : public QAbstractButton
{
public:
    struct Content
    {
        int number = 1;
        QString label;
        bool recommended = false;
        QString description;
        bool selected = false;
        bool highlighted = false;
        bool sending = false;
        bool failed = false;
    };
    OptionRow(Content content, bool dark, QWidget *parent = nullptr);
    const Content &content() const { return m_content; }
    /// "sending", "failed", "checkmark" or empty.
    QString trailingMark() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Content m_content;
    bool m_dark;
};

/// The row that sends a failed answer again.
class RetryRow : public QAbstractButton
{
public:
    RetryRow(const QString &title, const QString &hint, bool dark, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_dark;
};

} // namespace VaskelDesktop::AgentAskPieces
