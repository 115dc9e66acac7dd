/*
 * Reads and writes three sidebar settings in a shared store and derives the column's width from
 * them. Hidden wins over narrow, and narrow over the stored width, so leaving one mode brings back
 * the one beneath it. Each setter writes first and then emits the shared changed signal, so a
 * listener that reads the store back meets the new value. A drag in progress goes through width()
 * and writes nothing; commitDrag() stores its result.
 */
#include "Terminal/TeamsSidebarPreferences.h"

#include <DesktopIsolationCore/DesktopIsolationDefaults.h>

#include <algorithm>

namespace VaskelDesktop {

namespace {

QString key(const char *name)
{
    return QString::fromLatin1(name);
}

} // namespace

TeamsSidebarPreferences::TeamsSidebarPreferences(
    std::shared_ptr<DesktopIsolationCore::Defaults> defaults)
    : m_defaults(defaults ? std::move(defaults)
                          : DesktopIsolationCore::DesktopIsolation::defaults())
{}

double TeamsSidebarPreferences::expandedWidth() const
{
    bool ok = false;
    const double width = m_defaults->value(key(kExpandedWidthKey)).toDouble(&ok);
    return ok ? width : kDefaultExpandedWidth;
}

TeamsSidebarPreferencesNotifier &TeamsSidebarPreferencesNotifier::shared()
{
    // Created on first use and never deleted, so it can still be reached while other statics are
    // torn down.
    static auto *const notifier = new TeamsSidebarPreferencesNotifier;
    return *notifier;
}

void TeamsSidebarPreferences::setExpandedWidth(double width)
{
    m_defaults->setValue(key(kExpandedWidthKey), width);
    emit TeamsSidebarPreferencesNotifier::shared().changed();
}

bool TeamsSidebarPreferences::isNarrow() const
{
    return m_defaults->value(key(kIsNarrowKey), false).toBool();
}

void TeamsSidebarPreferences::setNarrow(bool narrow)
{
    m_defaults->setValue(key(kIsNarrowKey), narrow);
    emit TeamsSidebarPreferencesNotifier::shared().changed();
}

bool TeamsSidebarPreferences::isHidden() const
{
    return m_defaults->value(key(kIsHiddenKey), false).toBool();
}

void TeamsSidebarPreferences::setHidden(bool hidden)
{
    m_defaults->setValue(key(kIsHiddenKey), hidden);
    emit TeamsSidebarPreferencesNotifier::shared().changed();
}

double TeamsSidebarPreferences::baseWidth() const
{
    if (isHidden())
        return 0;
    if (isNarrow())
        return kNarrowWidth;
    return std::clamp(expandedWidth(), kMinimumExpandedWidth, kMaximumWidth);
}

double TeamsSidebarPreferences::width(std::optional<double> dragTranslation) const
{
    const double base = baseWidth();
    if (!dragTranslation)
        return base;
    return std::clamp(base + *dragTranslation, 0.0, kMaximumWidth);
}

void TeamsSidebarPreferences::commitDrag(double translation)
{
    const double final = baseWidth() + translation;
    // From the 74 rail, a translation of -40 gives 34 and hides; +50 gives 124 and stays narrow;
    // +70 gives 144, which is stored as 160.
    if (final < kHideBelow) {
        setHidden(true);
        return;
    }
    if (final < kRailBelow) {
        // Hidden is cleared last, so no signal on the way shows the sidebar in its old mode.
        setNarrow(true);
        setHidden(false);
        return;
    }
    setExpandedWidth(std::clamp(final, kMinimumExpandedWidth, kMaximumWidth));
    setNarrow(false);
    setHidden(false);
}

void TeamsSidebarPreferences::toggleWidth()
{
    if (isHidden())
        setHidden(false);
    else
        setNarrow(!isNarrow());
}

} // namespace VaskelDesktop

#include "moc_TeamsSidebarPreferences.cpp"
