#pragma once

#include <QColor>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;

namespace VaskelDesktop {

class GlassButton;

/// The inline notice of a page: a rounded strip tinted by its tone with an icon, a wrapping
/// message and up to three compact quiet buttons. Texts arrive localized and are shown as given.
/// The banner never hides itself. Main thread.
class StatusBanner : public QWidget
{
    Q_OBJECT

public:
    enum class Tone { info, error, warning };

    struct Content
    {
        Tone tone = Tone::info;
        QString icon;
        QString message;
        std::optional<QString> actionTitle;
        std::function<void()> action;
        std::optional<QString> secondaryActionTitle;
        std::function<void()> secondaryAction;
        std::function<void()> onDismiss;
        bool boardConnectionTreatment = false;
        bool useSharedIcon = false;
    };

    explicit StatusBanner(Content content, QWidget *parent = nullptr);

    static QColor toneColor(Tone tone, bool dark);
    static double fillOpacity(Tone tone, bool boardConnectionTreatment, bool dark);
    static double borderOpacity(bool boardConnectionTreatment);

    GlassButton *primaryButton() const { return m_primary; }
    GlassButton *secondaryButton() const { return m_secondary; }
    GlassButton *dismissButton() const { return m_dismiss; }
    bool hasSpacer() const { return m_spacer; }
    QLabel *messageLabel() const { return m_message; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Content m_content;
    QLabel *m_message;
    GlassButton *m_primary = nullptr;
    GlassButton *m_secondary = nullptr;
    GlassButton *m_dismiss = nullptr;
    bool m_spacer = false;
};

} // namespace VaskelDesktop
