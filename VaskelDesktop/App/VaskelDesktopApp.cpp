#include "App/VaskelDesktopApp.h"

#include "App/AppBuildInfo.h"
#include "App/LaunchLatency.h"
#include "App/StartupPhase.h"
#include "App/StartupPresentationGate.h"
#include "Terminal/TerminalDiagLog.h"

#include <BrivaneCore/BrandKit.h>
#include <DesktopIsolationCore/DesktopIsolation.h>
#include <DesktopIsolationCore/Environment.h>
#include <DesktopIsolationCore/VaskelIdentity.h>

#include <QApplication>
#include <QMainWindow>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

namespace Isolation = DesktopIsolationCore::DesktopIsolation;

/// Seals an isolated instance; the refusal's message when this launch must not go on.
std::optional<QString> runLaunchSafety()
{
    Isolation::setMainBundleIdentifier(
        VaskelDesktopApp::bundleIdentifier(AppBuildInfo::buildChannel()));
    // Resolved before anything writes, so a disagreement with a running daemon's home is
    // reported first.
    static_cast<void>(DesktopIsolationCore::VaskelIdentity::resolvedDataHome());
    const Isolation::SealOutcome outcome =
        Isolation::seal(DesktopIsolationCore::processEnvironment());
    if (outcome.kind == Isolation::SealOutcome::Kind::Violation)
        return outcome.message;
    return std::nullopt;
}

} // namespace

VaskelDesktopApp::VaskelDesktopApp(int &argc, char **argv)
{
    StartupPresentationGate::shared().raise();
    startupClockOrigin();
    const quint64 t0 = startupUptimeNanoseconds();

    // Sealing rewrites the process environment, so it runs before Qt reads it or starts threads.
    if (const auto refusal = runLaunchSafety()) {
        const QByteArray line = (u"[desktop-isolation] "_s + *refusal + u'\n').toUtf8();
        std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
        std::fflush(stderr);
        m_refusedStatus = kIsolationViolationStatus;
        return;
    }
    m_application = std::make_unique<QApplication>(argc, argv);

    markStartupPhaseDuration(u"launch-safety"_s, t0);
    LaunchLatency::mark(QLatin1String(LaunchLatency::kAppInit));
    LaunchLatency::observeAppKitMilestones();
    markStartupPhase(u"app-init"_s);

    m_mainWindow = std::make_unique<QMainWindow>();
    m_mainWindow->setWindowTitle(BrivaneCore::BrandKit::macMenuBarDisplayName);
    m_mainWindow->show();
    StartupPresentationGate::shared().armCommitObserver();
}

VaskelDesktopApp::~VaskelDesktopApp()
{
    flushTerminalDiagLog();
}

int VaskelDesktopApp::exec()
{
    if (m_refusedStatus)
        return *m_refusedStatus;
    return m_application->exec();
}

QString VaskelDesktopApp::bundleIdentifier(const QString &channel)
{
    const QString production = QLatin1String(Isolation::productionBundleIdentifier);
    return channel == u"release"_s ? production : production + u'.' + channel;
}

} // namespace VaskelDesktop
