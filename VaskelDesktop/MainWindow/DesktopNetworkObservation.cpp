/*
 * Turns the system's reachability reports into a connected flag and a signal. Later changes and
 * the queued first report both go through `apply`. Without a backend nothing is connected, and the
 * flag stays true.
 */
#include "MainWindow/DesktopNetworkObservation.h"

#include <QLoggingCategory>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

Q_LOGGING_CATEGORY(lcNetwork, "com.bremaldoun.vaskel-status.desktop-network-status")

/// The process's network information, loaded once; null when no backend loads.
QNetworkInformation *networkInformation()
{
    // Runs once per process; a failed load is not tried again. An existing instance is used first,
    // then glib, then the default backend.
    static QNetworkInformation *const information = [] {
        if (!QNetworkInformation::instance() &&
            !QNetworkInformation::loadBackendByName(u"glib"_s) &&
            !QNetworkInformation::loadDefaultBackend())
            qCInfo(lcNetwork) << "no network information backend; treated as connected";
        return QNetworkInformation::instance();
    }();
    return information;
}

} // namespace

DesktopNetworkObservation::DesktopNetworkObservation(QObject *parent) : QObject(parent)
{
    if (QNetworkInformation *information = networkInformation()) {
        connect(information, &QNetworkInformation::reachabilityChanged, this,
                &DesktopNetworkObservation::apply);
        // The first report: the path known now, delivered after construction like any other.
        QTimer::singleShot(0, this, [this, information] {
            // `apply` would read Unknown as disconnected, so before anything is known the initial
            // value is left alone.
            if (information->reachability() != QNetworkInformation::Reachability::Unknown)
                apply(information->reachability());
        });
    }
}

bool DesktopNetworkObservation::isUsable(QNetworkInformation::Reachability reachability)
{
    return reachability == QNetworkInformation::Reachability::Online;
}

void DesktopNetworkObservation::apply(QNetworkInformation::Reachability reachability)
{
    m_connected = isUsable(reachability);
    emit isConnectedChanged(m_connected);
}

} // namespace VaskelDesktop

#include "moc_DesktopNetworkObservation.cpp"
