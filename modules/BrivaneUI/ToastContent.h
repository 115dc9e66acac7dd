#pragma once

#include <QWidget>

class QLabel;

namespace BrivaneUI {

/// How long notices stay on screen, in seconds.
namespace ToastTiming {
inline constexpr double successSeconds = 3.0;
inline constexpr double errorSeconds = 5.0;
} // namespace ToastTiming

/// The inside of a notice: an icon, a line of text and an optional action in one row, centred
/// vertically, 8 points apart. The text is shown as given, never looked up. Main thread.
class ToastContent : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kSpacing = 8;

    /// Takes ownership of `icon` and `action`; either may be null.
    ToastContent(const QString &text, QWidget *icon, QWidget *action, QWidget *parent = nullptr);

    QLabel *textLabel() const { return m_text; }

private:
    QLabel *m_text;
};

} // namespace BrivaneUI
