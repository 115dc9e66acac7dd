#pragma once

#include <QColor>
#include <QFont>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;

namespace BrivaneUI {

class LineLimitedLabel;

/// The look of an empty state, all of it chosen by the caller.
struct EmptyStateStyle
{
    qreal iconSize = 0;
    QFont titleFont;
    QFont messageFont;
    QColor iconTint;
    QColor titleTint;
    QColor messageTint;
    qreal spacing = 0;                   ///< between figure, text, button and secondary area
    qreal textSpacing = 0;               ///< between title, message and accessory
    std::optional<qreal> textWidth;      ///< the text column's maximum width; none is unbounded
    std::optional<int> messageLineLimit; ///< none shows every line
    /// Builds the primary button that runs the given action.
    std::function<QWidget *(std::function<void()> action)> primaryButton;
};

/// The centred placeholder of a page with nothing to show: an icon (or a progress view while
/// work runs), a title, an optional message with an accessory under it, an optional primary
/// button and a secondary area. It holds no state; a change means building it again.
class EmptyState : public QWidget
{
    Q_OBJECT

public:
    /// `icon` is asked for a view of the style's icon size only when `showsProgress` is false,
    /// `progress` only when it is true; the style's button builder only with a primary action.
    /// `messageAccessory` and `secondaryAction` may be null (nothing shown); the state owns them.
    EmptyState(const QString &title, const std::optional<QString> &message,
               std::function<void()> primaryAction, bool showsProgress, EmptyStateStyle style,
               const std::function<QWidget *(qreal size)> &icon, QWidget *messageAccessory,
               QWidget *secondaryAction, const std::function<QWidget *()> &progress,
               QWidget *parent = nullptr);

    QWidget *figure() const { return m_figure; }
    QWidget *textColumn() const { return m_textColumn; }
    QLabel *titleLabel() const { return m_title; }
    /// Null without a message.
    LineLimitedLabel *messageLabel() const { return m_message; }
    /// Null without a primary action.
    QWidget *primaryButton() const { return m_primaryButton; }

private:
    QWidget *m_figure = nullptr;
    QWidget *m_textColumn = nullptr;
    QLabel *m_title = nullptr;
    LineLimitedLabel *m_message = nullptr;
    QWidget *m_primaryButton = nullptr;
};

} // namespace BrivaneUI
