#pragma once

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;

namespace VaskelDesktop {

/// The warning capsule at the bottom of the terminal with the last attachment or composer
/// error; a click clears it. It keeps itself centred 16 points above its parent's bottom edge.
/// Main thread.
class TerminalErrorChip : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kBottomGap = 16;

    /// The message shown: none in chat mode or while a transfer shows; else the image error,
    /// then the composer error.
    static std::optional<QString> messageFor(bool terminalMode, bool transferShown,
                                             const std::optional<QString> &imageError,
                                             const std::optional<QString> &composerError);

    /// `text` broken into at most two lines of `width` pixels in `font`, the second elided.
    static QString fitTwoLines(const QString &text, const QFont &font, int width);

    /// `cleared` runs on a click.
    explicit TerminalErrorChip(std::function<void()> cleared, QWidget *parent);

    /// Shows `message`, or hides the chip without one.
    void setMessage(const std::optional<QString> &message);
    QString message() const;
    QLabel *label() const { return m_text; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void place();

    std::function<void()> m_cleared;
    QLabel *m_text = nullptr;
    QString m_message;
};

} // namespace VaskelDesktop
