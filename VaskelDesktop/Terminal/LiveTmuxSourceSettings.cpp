#include "Terminal/LiveTmuxSourceSettings.h"

#include <QCoreApplication>

#include "Status/StatusPoller.h"

#include <BrivaneCore/BrandKit.h>

#include <QPointer>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

using Client = ControlPlaneCore::ControlPlaneClient;

QString unreachableText()
{
    return u"Couldn't reach "_s + BrivaneCore::BrandKit::displayName + u'.';
}

} // namespace

LiveTmuxSourceSettings::LiveTmuxSourceSettings()
    : LiveTmuxSourceSettings(Client(Client::defaultSocketPath(), controlTokenFromEnvironment(),
                                    kRequestTimeout))
{
}

LiveTmuxSourceSettings::LiveTmuxSourceSettings(ControlPlaneCore::ControlPlaneClient client,
                                               QObject *parent)
    : TmuxSourceSettingsModel(parent), m_client(std::move(client)),
      m_currentSource(QLatin1StringView(TmuxSourceCandidates::kOwnSource))
{
}

LiveTmuxSourceSettings &LiveTmuxSourceSettings::shared()
{
    // Gone with the application, while its threads can still be wound down: a queue that
    // has run a request stops its thread then, not after the application has left.
    static LiveTmuxSourceSettings *settings = nullptr;
    if (!settings) {
        settings = new LiveTmuxSourceSettings;
        qAddPostRoutine([] {
            delete settings;
            settings = nullptr;
        });
    }
    return *settings;
}

QCoro::Task<> LiveTmuxSourceSettings::refreshSources(std::stop_token stop)
{
    QPointer self(this);
    m_refreshing = true;
    emit changed();
    const QCoro::Task<ControlPlaneCore::ControlResult<ControlPlaneCore::TmuxSourceListResult>>
        task = m_client.tmuxSourceList();
    const auto listed = co_await task;
    if (!self)
        co_return;
    if (!stop.stop_requested()) {
        if (listed) {
            m_currentSource = listed->current;
            m_candidates.clear();
            for (const ControlPlaneCore::TmuxSourceCandidatePayload &candidate :
                 listed->candidates)
                m_candidates.append({candidate.value, candidate.sessionCount});
            m_lastError.reset();
        } else {
            m_lastError = unreachableText();
        }
    }
    m_refreshing = false;
    emit changed();
}

QCoro::Task<bool> LiveTmuxSourceSettings::switchSource(QString source)
{
    QPointer self(this);
    m_switching = true;
    emit changed();
    const QCoro::Task<ControlPlaneCore::ControlResult<ControlPlaneCore::TmuxSourceSetResult>>
        task = m_client.tmuxSourceSet(source);
    const auto reply = co_await task;
    if (!self)
        co_return false;
    bool accepted = false;
    if (!reply) {
        m_lastError = unreachableText();
    } else if (!reply->ok) {
        m_lastError = reply->error.value_or(u"Couldn't switch tmux source."_s);
    } else {
        accepted = true;
        m_currentSource = reply->current.value_or(source);
        if (reply->fellBack.value_or(false)) {
            m_lastError = u'"' + source + u"\" has no live tmux server \u2014 reverted to "_s +
                          BrivaneCore::BrandKit::displayName + u"'s isolated socket."_s;
        } else {
            m_lastError.reset();
        }
    }
    m_switching = false;
    emit changed();
    co_return accepted;
}

} // namespace VaskelDesktop

#include "moc_LiveTmuxSourceSettings.cpp"
