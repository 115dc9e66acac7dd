#include "CommandRegistry.h"

using namespace Qt::StringLiterals;

namespace Daemon {

StreamReply::StreamReply(QString id, LineWriter write, QObject *parent)
    : QObject(parent), m_id(std::move(id)), m_write(std::move(write))
{}

StreamReply::~StreamReply() = default;

void StreamReply::event(const QJsonValue &eventMember)
{
    write(QJsonObject{{u"id"_s, m_id}, {u"ok"_s, true}, {u"event"_s, eventMember}});
}

void StreamReply::line(QJsonObject members)
{
    members.insert(u"id"_s, m_id);
    members.insert(u"ok"_s, true);
    write(members);
}

void StreamReply::fail(const QString &error)
{
    write(QJsonObject{{u"id"_s, m_id}, {u"ok"_s, false}, {u"error"_s, error}});
    close();
}

void StreamReply::done()
{
    write(QJsonObject{{u"id"_s, m_id}, {u"ok"_s, true}, {u"done"_s, true}});
    close();
}

void StreamReply::cancel()
{
    if (!m_open)
        return;
    m_open = false;
    m_write = nullptr;
    emit cancelled();
    emit closed();
}

void StreamReply::write(const QJsonObject &line)
{
    if (!m_open || !m_write)
        return;
    // A copy: writing may end the connection, which cancels this reply and drops `m_write`.
    const LineWriter writer = m_write;
    writer(line);
}

void StreamReply::close()
{
    if (!m_open)
        return;
    m_open = false;
    m_write = nullptr;
    emit closed();
}

void CommandRegistry::addOneShot(QString cmd, OneShotHandler handler)
{
    m_streams.erase(cmd);
    m_oneShots.insert_or_assign(std::move(cmd), std::move(handler));
}

void CommandRegistry::addStream(QString cmd, StreamHandler handler)
{
    m_oneShots.erase(cmd);
    m_streams.insert_or_assign(std::move(cmd), std::move(handler));
}

const OneShotHandler *CommandRegistry::oneShot(const QString &cmd) const
{
    const auto found = m_oneShots.find(cmd);
    return found == m_oneShots.end() ? nullptr : &found->second;
}

const StreamHandler *CommandRegistry::stream(const QString &cmd) const
{
    const auto found = m_streams.find(cmd);
    return found == m_streams.end() ? nullptr : &found->second;
}

QStringList CommandRegistry::commandNames() const
{
    QStringList names;
    for (const auto &[name, handler] : m_oneShots)
        names << name;
    for (const auto &[name, handler] : m_streams)
        names << name;
    names.sort();
    return names;
}

} // namespace Daemon

#include "moc_CommandRegistry.cpp"
