#pragma once

#include <QAbstractButton>
#include <QProperty>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace VaskelDesktop {

/// An expandable section whose whole header row toggles it, not only its chevron. The content
/// is built when the section expands and dropped when it collapses. The expanded state is the
/// caller's property when one is given, else the section's own. Main thread.
class FullRowDisclosure : public QWidget
{
    Q_OBJECT

public:
    /// `standalone`: hover feedback, 4-point vertical padding, reading-font chevron;
    /// `group`: a plain disclosure group's header with a small fixed chevron, no hover.
    enum class Look { standalone, group };

    /// `label` is placed in the header row (owned by the section); `content` builds the body.
    /// With `expanded`, the caller's property holds the state; it must outlive the section.
    FullRowDisclosure(QWidget *label, std::function<QWidget *()> content,
                      QProperty<bool> *expanded = nullptr, Look look = Look::standalone,
                      QWidget *parent = nullptr);

    bool isExpanded() const;
    /// Flips the state: through the caller's property when given, else the own one.
    void toggle();

    QAbstractButton *header() const;
    /// Null while collapsed.
    QWidget *content() const { return m_content; }
    bool isHovered() const { return m_hovered; }
    /// The chevron's turn in degrees: 0 collapsed, 90 expanded, between while it turns.
    qreal chevronAngle() const { return m_angle; }
    QColor chevronColor() const;

signals:
    void expandedChanged(bool expanded);

private:
    class Header;

    void apply(bool animated);

    Look m_look;
    QProperty<bool> *m_external = nullptr;
    QPropertyNotifier m_externalNotifier;
    bool m_internalExpanded = false;
    bool m_shownExpanded = false;
    bool m_hovered = false;
    qreal m_angle = 0;
    std::function<QWidget *()> m_build;
    Header *m_header = nullptr;
    QWidget *m_content = nullptr;
    QVBoxLayout *m_column = nullptr;
    QVariantAnimation m_turn;
};

} // namespace VaskelDesktop
