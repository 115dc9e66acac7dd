#pragma once

#include <BrivaneCore/IdentifierDisplay.h>

#include <QLabel>

#include <optional>

namespace VaskelDesktop {

/// What the compact identifier views share: a text shown in its shortened form, the full text
/// as tooltip and accessibility label, a button for accessibility, and a single click anywhere
/// on it that copies the full text. The shortener is the caller's `scope` when given, else the
/// one inherited through `IdentifierDisplayKey`. Main thread.
class CompactIdentifierLabel : public QLabel
{
    Q_OBJECT

public:
    /// The full text; may hold no, one or several identifiers.
    QString value() const { return m_value; }
    void setValue(const QString &value);
    /// The caller's shortener; absent means the inherited one.
    std::optional<BrivaneCore::IdentifierDisplay> scope() const { return m_scope; }
    void setScope(const std::optional<BrivaneCore::IdentifierDisplay> &scope);
    /// The shortener `IdentifierDisplayKey` gives at this place of the tree.
    BrivaneCore::IdentifierDisplay inheritedScope() const;

    /// `value` shortened by `scope`, else by `inheritedScope`; shown as is, never translated.
    QString displayText() const;
    /// Shows the display text again, after the inherited shortener changed.
    void refresh();

    /// Whether assistive technology gets a press action that copies the value.
    virtual bool hasAccessibilityAction() const = 0;

protected:
    CompactIdentifierLabel(const QString &value,
                           const std::optional<BrivaneCore::IdentifierDisplay> &scope,
                           QWidget *parent);

    bool event(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QString m_value;
    std::optional<BrivaneCore::IdentifierDisplay> m_scope;
};

} // namespace VaskelDesktop
