/*
 * A label that shows a shortened text but hands out the full one, both on a click and through its
 * accessible interface. Construction and the setters store the value or scope and then call
 * refresh, which recomputes the shown text through displayText. The accessibility side is a
 * factory registered by the first label built; it wraps each label in an interface that asks
 * hasAccessibilityAction whether to offer a press.
 */
#include "SharedUI/CompactIdentifierLabel.h"

#include "SharedUI/CopyToPasteboard.h"
#include "SharedUI/IdentifierDisplayKey.h"

#include <QAccessibleWidget>
#include <QMouseEvent>

#include <mutex>

namespace VaskelDesktop {

namespace {

// Reports the views as buttons; the press action, where the view has one, copies the value.
class CompactIdentifierAccessible : public QAccessibleWidget
{
public:
    explicit CompactIdentifierAccessible(CompactIdentifierLabel *view)
        : QAccessibleWidget(view, QAccessible::Button)
    {}

    // QAccessibleWidget implements the action interface itself, so a view without an action has to
    // withhold it here; an empty list of names alone would still announce the interface.
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ActionInterface && !view()->hasAccessibilityAction())
            return nullptr;
        return QAccessibleWidget::interface_cast(type);
    }

    QStringList actionNames() const override
    {
        return view()->hasAccessibilityAction() ? QStringList{pressAction()} : QStringList{};
    }

    void doAction(const QString &actionName) override
    {
        if (actionName == pressAction() && view()->hasAccessibilityAction())
            copyToPasteboard(view()->value());
    }

    QStringList keyBindingsForAction(const QString &) const override { return {}; }

private:
    CompactIdentifierLabel *view() const { return static_cast<CompactIdentifierLabel *>(widget()); }
};

QAccessibleInterface *accessibleFactory(const QString &, QObject *object)
{
    // The cast also accepts subclasses. Returning null for other objects lets Qt go on to its
    // other factories.
    if (auto *view = qobject_cast<CompactIdentifierLabel *>(object))
        return new CompactIdentifierAccessible(view);
    return nullptr;
}

void installAccessibleFactory()
{
    static std::once_flag installed;
    std::call_once(installed, [] { QAccessible::installFactory(accessibleFactory); });
}

} // namespace

CompactIdentifierLabel::CompactIdentifierLabel(
    const QString &value, const std::optional<BrivaneCore::IdentifierDisplay> &scope,
    QWidget *parent)
    : QLabel(parent), m_value(value), m_scope(scope)
{
    installAccessibleFactory();
    // Plain text keeps a value that contains markup from being rendered as rich text.
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::NoTextInteraction);
    setToolTip(m_value);
    setAccessibleName(m_value);
    refresh();
}

void CompactIdentifierLabel::setValue(const QString &value)
{
    // The tooltip and accessible name hold the full value, so they change together with m_value;
    // an equal value needs none of this.
    if (value == m_value)
        return;
    m_value = value;
    setToolTip(m_value);
    setAccessibleName(m_value);
    refresh();
}

void CompactIdentifierLabel::setScope(const std::optional<BrivaneCore::IdentifierDisplay> &scope)
{
    m_scope = scope;
    refresh();
}

BrivaneCore::IdentifierDisplay CompactIdentifierLabel::inheritedScope() const
{
    return IdentifierDisplayKey::value(this);
}

QString CompactIdentifierLabel::displayText() const
{
    return m_scope ? m_scope->text(m_value) : inheritedScope().text(m_value);
}

void CompactIdentifierLabel::refresh()
{
    setText(displayText());
}

// Qt sends ParentChange only to the widget that is itself reparented. When an ancestor moves, the
// text stays as it is until refresh is called.
bool CompactIdentifierLabel::event(QEvent *event)
{
    // Moved into another tree: the inherited shortener may differ there.
    if (event->type() == QEvent::ParentChange && !m_scope)
        refresh();
    return QLabel::event(event);
}

void CompactIdentifierLabel::mousePressEvent(QMouseEvent *event)
{
    // Accepting the press keeps it from travelling on to the parent widget, which could treat it
    // as a click of its own.
    if (event->button() == Qt::LeftButton)
        event->accept();
    else
        QLabel::mousePressEvent(event);
}

void CompactIdentifierLabel::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QLabel::mouseReleaseEvent(event);
        return;
    }
    event->accept();
    // Releasing outside the label cancels the copy, as with a button. What is copied is the full
    // value, not the text shown.
    if (rect().contains(event->position().toPoint()))
        copyToPasteboard(m_value);
}

} // namespace VaskelDesktop

#include "moc_CompactIdentifierLabel.cpp"
