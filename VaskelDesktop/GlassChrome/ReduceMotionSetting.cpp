/*
 * Mirrors a desktop animation setting as a flag, over D-Bus and without blocking. The constructor
 * subscribes to changes first and then sends one read, so a change in between is not missed. The
 * reply and the change signal both end in apply, which unwraps the value, inverts it and signals
 * only a real change. Until a usable value arrives the flag stays false.
 */
#include "GlassChrome/ReduceMotionSetting.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

constexpr auto kGroup = "org.gnome.desktop.interface";
constexpr auto kKey = "enable-animations";

QVariant unwrapped(QVariant value)
{
    // The portal nests the value in one or two variants.
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}

} // namespace

ReduceMotionSetting &ReduceMotionSetting::shared()
{
    // Deliberately never deleted, so no QObject destructor runs during static teardown, when the
    // application object may be gone.
    static auto *const setting =
        new ReduceMotionSetting(QDBusConnection::sessionBus(), QString::fromLatin1(kPortalService));
    return *setting;
}

ReduceMotionSetting::ReduceMotionSetting(QDBusConnection bus, const QString &service,
                                         QObject *parent)
    : QObject(parent)
{
    if (!bus.isConnected())
        return;
    // QDBusConnection takes the slot by name, so onSettingChanged must remain a slot with exactly
    // this signature.
    const bool following = bus.connect(
        service, QString::fromLatin1(kPortalPath), QString::fromLatin1(kSettingsInterface),
        u"SettingChanged"_s, this, SLOT(onSettingChanged(QDBusMessage)));
    if (!following)
        qWarning("reduce motion: cannot follow the settings portal's changes");
    QDBusMessage read = QDBusMessage::createMethodCall(service, QString::fromLatin1(kPortalPath),
                                                       QString::fromLatin1(kSettingsInterface),
                                                       u"Read"_s);
    read << QString::fromLatin1(kGroup) << QString::fromLatin1(kKey);
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(read), this);
    // The watcher frees itself with deleteLater because it is still emitting here. An error reply
    // leaves the flag as it was.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        const QDBusPendingReply<QDBusVariant> reply = *w;
        if (!reply.isError())
            apply(reply.value().variant());
        w->deleteLater();
    });
}

void ReduceMotionSetting::onSettingChanged(const QDBusMessage &message)
{
    const QVariantList arguments = message.arguments();
    // The portal sends this signal for other settings too, so group and key are matched before the
    // value is used.
    if (arguments.size() == 3 && arguments[0].toString() == QLatin1String(kGroup)
        && arguments[1].toString() == QLatin1String(kKey))
        apply(arguments[2]);
}

void ReduceMotionSetting::apply(const QVariant &enableAnimations)
{
    const QVariant value = unwrapped(enableAnimations);
    // A value that is not a bool is ignored and the last known state stays.
    if (value.typeId() != QMetaType::Bool)
        return;
    const bool reduce = !value.toBool();
    if (reduce == m_reduceMotion)
        return;
    m_reduceMotion = reduce;
    emit reduceMotionChanged(reduce);
}

} // namespace VaskelDesktop

#include "moc_ReduceMotionSetting.cpp"
