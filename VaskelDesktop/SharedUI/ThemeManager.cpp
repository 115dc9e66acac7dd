/*
 * Decides whether the application draws dark or light and keeps the Qt application palette in
 * step. Two inputs meet in isDark(): the stored preference, which wins when it is light or dark,
 * and the system scheme in m_systemIsDark. The system scheme comes from the desktop portal over
 * D-Bus, first by an asynchronous read and then by change signals, with the platform palette as
 * the fallback. A change of either input compares isDark() before and after, and sets the palette
 * only on a difference and once m_applies is set.
 */
#include "SharedUI/ThemeManager.h"

#include "GlassChrome/DesignPreferences.h"

#include <BrivaneUI/DesignTokens.h>
#include <DesktopIsolationCore/DesktopIsolationDefaults.h>

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QEvent>
#include <QGuiApplication>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

constexpr auto kPortalService = "org.freedesktop.portal.Desktop";
constexpr auto kPortalPath = "/org/freedesktop/portal/desktop";
constexpr auto kPortalSettings = "org.freedesktop.portal.Settings";
constexpr auto kAppearanceGroup = "org.freedesktop.appearance";
constexpr auto kColorSchemeKey = "color-scheme";

// Judges by the window background: black has lightness 0 and is dark, white has 1.0 and is light,
// and exactly 0.5 counts as light. Without an application object the answer is light.
bool paletteIsDark()
{
    if (!qGuiApp)
        return false;
    return qGuiApp->palette().color(QPalette::Window).lightnessF() < 0.5;
}

ThemeManager::AppearancePreference storedPreference(const DesktopIsolationCore::Defaults &defaults)
{
    const QString stored = defaults.value(QString::fromLatin1(ThemeManager::kPreferenceKey))
                               .toString();
    if (stored == QLatin1String("light"))
        return ThemeManager::AppearancePreference::Light;
    if (stored == QLatin1String("dark"))
        return ThemeManager::AppearancePreference::Dark;
    return ThemeManager::AppearancePreference::System;
}

// Must stay the inverse of storedPreference(), or a saved choice would come back as System on the
// next start.
QString storedValue(ThemeManager::AppearancePreference preference)
{
    switch (preference) {
    case ThemeManager::AppearancePreference::Light: return u"light"_s;
    case ThemeManager::AppearancePreference::Dark: return u"dark"_s;
    case ThemeManager::AppearancePreference::System: break;
    }
    return u"system"_s;
}

/// The portal's scheme: 1 prefers dark, 2 prefers light, anything else states no preference.
/// `Read` wraps the value in one variant more than `SettingChanged` does.
std::optional<bool> schemeOf(QVariant value)
{
    // On the read path a scheme of 1 arrives here as a variant within a variant and takes two
    // rounds; a change signal hands over the bare number and takes none. The type check ends the
    // loop at the first value that is not a QDBusVariant.
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    bool ok = false;
    const uint scheme = value.toUInt(&ok);
    if (!ok || (scheme != 1 && scheme != 2))
        return std::nullopt;
    return scheme == 1;
}

} // namespace

// m_startupIsDark is declared before m_systemIsDark in the class, so it is already set when the
// last initializer reads it.
ThemeManager::ThemeManager(DesktopIsolationCore::Defaults &defaults, QObject *parent)
    : QObject(parent), m_defaults(&defaults), m_preference(storedPreference(defaults)),
      m_startupIsDark(paletteIsDark()), m_systemIsDark(m_startupIsDark)
{
    if (qGuiApp)
        qGuiApp->installEventFilter(this);
}

void ThemeManager::registerGlassDefault(bool wallpaperChosen,
                                       DesktopIsolationCore::Defaults &defaults)
{
    const QString key = QString::fromLatin1(DesignPreferences::kGlassEnabledKey);
    if (!wallpaperChosen || defaults.contains(key))
        return;
    defaults.setValue(key, true);
}

ThemeManager &ThemeManager::shared()
{
    // Built once and never deleted. The defaults are a static of their own because the manager
    // keeps a plain pointer to them. If the first call comes before the application object exists,
    // this manager neither follows the portal nor applies, and later calls return the same one.
    static ThemeManager *manager = [] {
        static auto defaults = DesktopIsolationCore::DesktopIsolation::defaults();
        auto *made = new ThemeManager(*defaults);
        if (qGuiApp) {
            made->followPortal(QDBusConnection::sessionBus());
            made->applyToApplication();
        }
        return made;
    }();
    return *manager;
}

void ThemeManager::setAppearancePreference(AppearancePreference preference)
{
    const bool wasDark = isDark();
    m_preference = preference;
    m_defaults->setValue(QString::fromLatin1(kPreferenceKey), storedValue(preference));
    // Choosing Dark while the system is already dark stores "dark" but changes nothing visible, so
    // no signal goes out. The palette is set before the signal so that slots already find it in
    // place.
    if (isDark() != wasDark) {
        apply();
        emit isDarkChanged();
    }
}

bool ThemeManager::isDark() const
{
    switch (appearancePreference()) {
    case AppearancePreference::Light:
        return false;
    case AppearancePreference::Dark:
        return true;
    case AppearancePreference::System:
        break;
    }
    return m_systemIsDark;
}

void ThemeManager::followPortal(const QDBusConnection &bus)
{
    QDBusConnection connection(bus);
    // The slot's argument type must be known by name before the signal can be matched to it.
    qRegisterMetaType<QDBusVariant>();
    // Subscribed before the read is sent, so a change that happens between the two is not missed.
    connection.connect(QString::fromLatin1(kPortalService), QString::fromLatin1(kPortalPath),
                       QString::fromLatin1(kPortalSettings), u"SettingChanged"_s, this,
                       SLOT(portalSettingChanged(QString, QString, QDBusVariant)));
    QDBusMessage read = QDBusMessage::createMethodCall(
        QString::fromLatin1(kPortalService), QString::fromLatin1(kPortalPath),
        QString::fromLatin1(kPortalSettings), u"Read"_s);
    read << QString::fromLatin1(kAppearanceGroup) << QString::fromLatin1(kColorSchemeKey);
    // As a child of the manager the watcher goes away with it, so a late reply cannot reach a
    // deleted object.
    auto *watcher = new QDBusPendingCallWatcher(connection.asyncCall(read), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *call;
        // No portal, or one without the key: the start-up palette stays the system's scheme.
        if (!reply.isError())
            setPortalScheme(schemeOf(QVariant::fromValue(reply.value())));
    });
}

void ThemeManager::portalSettingChanged(const QString &group, const QString &key,
                                        const QDBusVariant &value)
{
    if (group == QLatin1String(kAppearanceGroup) && key == QLatin1String(kColorSchemeKey))
        setPortalScheme(schemeOf(value.variant()));
}

void ThemeManager::setPortalScheme(std::optional<bool> dark)
{
    // A scheme of 1 gives true and 2 gives false; without a preference the value is empty and the
    // last platform reading decides again.
    m_portalIsDark = dark;
    update(m_portalIsDark.value_or(m_startupIsDark));
}

void ThemeManager::applyToApplication()
{
    if (m_applies || !qGuiApp)
        return;
    // Set before apply(), which does nothing without it. From here on eventFilter() also stops
    // reading the palette back.
    m_applies = true;
    apply();
}

bool ThemeManager::eventFilter(QObject *watched, QEvent *event)
{
    // Without a portal answer a new platform palette is the system's scheme; once this manager
    // applies its own palette, reading it back would make "system" stick to it.
    if (watched == qGuiApp && event->type() == QEvent::ApplicationPaletteChange && !m_applies
        && !m_portalIsDark) {
        m_startupIsDark = paletteIsDark();
        update(m_startupIsDark);
    }
    return QObject::eventFilter(watched, event);
}

void ThemeManager::update(bool systemIsDark)
{
    if (systemIsDark == m_systemIsDark)
        return;
    const bool wasDark = isDark();
    m_systemIsDark = systemIsDark;
    // With the preference at Light, a system turning dark emits systemIsDarkChanged() alone. With
    // System, the palette is set first, then both signals follow.
    if (isDark() != wasDark)
        apply();
    emit systemIsDarkChanged();
    if (isDark() != wasDark)
        emit isDarkChanged();
}

void ThemeManager::apply()
{
    if (m_applies && qGuiApp)
        QGuiApplication::setPalette(palette(isDark()));
}

QPalette ThemeManager::palette(bool dark)
{
    namespace P = BrivaneUI::DesignTokens::Palette;
    const auto c = [dark](const BrivaneUI::DesignTokens::TokenColor &token) {
        return token.resolved(dark);
    };
    // setColor() without a group writes the active, inactive and disabled groups alike, so the
    // muted text for disabled widgets has to be set after these calls or it would be overwritten.
    QPalette made;
    made.setColor(QPalette::Window, c(P::bgBase));
    made.setColor(QPalette::WindowText, c(P::fgPrimary));
    made.setColor(QPalette::Base, c(P::bgElevated));
    made.setColor(QPalette::AlternateBase, c(P::bgSunken));
    made.setColor(QPalette::Text, c(P::fgPrimary));
    made.setColor(QPalette::Button, c(P::bgElevated));
    made.setColor(QPalette::ButtonText, c(P::fgPrimary));
    made.setColor(QPalette::BrightText, c(P::fgInverse));
    made.setColor(QPalette::PlaceholderText, c(P::fgMuted));
    made.setColor(QPalette::ToolTipBase, c(P::bgElevated));
    made.setColor(QPalette::ToolTipText, c(P::fgPrimary));
    made.setColor(QPalette::Highlight, c(P::accent));
    made.setColor(QPalette::HighlightedText, c(P::fgInverse));
    made.setColor(QPalette::Link, c(P::accent));
    made.setColor(QPalette::LinkVisited, c(P::accentStrong));
    made.setColor(QPalette::Light, c(P::bgElevated));
    made.setColor(QPalette::Midlight, c(P::borderSoft));
    made.setColor(QPalette::Mid, c(P::borderStrong));
    made.setColor(QPalette::Dark, c(P::borderStrong));
    made.setColor(QPalette::Shadow, c(P::bgSunken));
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        made.setColor(QPalette::Disabled, role, c(P::fgMuted));
    return made;
}

} // namespace VaskelDesktop

#include "moc_ThemeManager.cpp"
