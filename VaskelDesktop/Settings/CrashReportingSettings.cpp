/*
 * Reads the stored choice about sharing crash reports and provides the start-up scan with its
 * process names. The choice is read once at construction and kept in the object, while the static
 * reader goes to the file on each call. The scan collects nothing: it logs the request and moves
 * the stored date forward.
 */
#include "Settings/CrashReportingSettings.h"

#include "Activity/DiagnosticsSettingsFile.h"

#include <BrivaneCore/BrandKit.h>
#include <DesktopIsolationCore/DesktopIsolationDefaults.h>
#include <DesktopIsolationCore/VaskelIdentity.h>

#include <QDateTime>
#include <QLoggingCategory>
#include <QVariant>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

Q_LOGGING_CATEGORY(lcCrashReport, "com.bremaldoun.vaskel-status.crash-report")

} // namespace

// The choice is read through the member because `home` has been moved from by then; this relies on
// the path being declared before the flag in the class.
CrashReportingSettings::CrashReportingSettings(QString home, QObject *parent)
    : QObject(parent), m_vaskelHome(std::move(home)), m_isEnabled(storedIsEnabled(m_vaskelHome))
{}

CrashReportingSettings &CrashReportingSettings::shared()
{
    // Created on first use and never deleted, so references to it stay valid through static
    // destruction at exit.
    static auto *const settings =
        new CrashReportingSettings(DesktopIsolationCore::VaskelIdentity::resolvedDataHome());
    return *settings;
}

bool CrashReportingSettings::storedIsEnabled(const QString &home)
{
    return DiagnosticsSettingsFile::readChoice(
        home, QLatin1String(DiagnosticsSettingsFile::kShareCrashReportsKey));
}

void CrashReportingSettings::collectCrashReports(const QStringList &processNames,
                                                 const QString &source, const QString &lastCheckKey)
{
    const auto defaults = DesktopIsolationCore::DesktopIsolation::defaults();
    const QVariant stored = defaults->value(lastCheckKey);
    // A missing value or one of another type becomes an invalid date, which the log shows as "the
    // start".
    const QDateTime since =
        stored.typeId() == QMetaType::QDateTime ? stored.toDateTime() : QDateTime();
    qCInfo(lcCrashReport).noquote()
        << u"crash reports of %1 (%2) since %3: not available on this platform"_s.arg(
               processNames.join(u", "_s), source,
               since.isValid() ? since.toString(Qt::ISODate) : u"the start"_s);
    defaults->setValue(lastCheckKey, QDateTime::currentDateTimeUtc());
}

QStringList CrashReportingSettings::appProcessNames()
{
    QStringList names{u"Nelvar"_s, u"brivane-desktop"_s, u"VaskelDesktop"_s, u"VaskelStatus"_s};
    const QString menuBarApp = BrivaneCore::BrandKit::macMenuBarAppName;
    // Adds the branded name only if it is not already listed, so no process name appears twice.
    if (!names.contains(menuBarApp))
        names << menuBarApp;
    return names;
}

QStringList CrashReportingSettings::daemonProcessNames()
{
    return {u"vaskel"_s};
}

} // namespace VaskelDesktop

#include "moc_CrashReportingSettings.cpp"
