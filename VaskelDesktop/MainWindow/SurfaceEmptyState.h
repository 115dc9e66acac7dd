#pragma once

#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;

namespace VaskelDesktop {

class GlassButton;

/// The page-filling state of a page without content: icon (or a progress bar in its place),
/// title, optional message, optional primary and secondary buttons and a list of paths, centred
/// with 16 points of padding. Main thread.
class SurfaceEmptyState : public QWidget
{
    Q_OBJECT

public:
    struct Content
    {
        QString icon;
        QString title;
        QString message; ///< empty: no message line
        std::optional<QString> actionTitle;
        std::function<void()> action; ///< the primary button exists only with a title and this
        std::optional<QString> secondaryTitle;
        std::function<void()> secondaryAction;
        bool showsProgress = false;
        QStringList paths;
    };

    explicit SurfaceEmptyState(Content content, QWidget *parent = nullptr);

    void setContent(Content content);
    const Content &content() const { return m_content; }

    /// The primary button; null when it is not shown.
    GlassButton *primaryButton() const { return m_primary; }

private:
    void rebuild();

    Content m_content;
    QWidget *m_body = nullptr;
    GlassButton *m_primary = nullptr;
};

} // namespace VaskelDesktop
