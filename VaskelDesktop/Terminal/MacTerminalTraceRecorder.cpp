#include "Terminal/MacTerminalTraceRecorder.h"

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

QString underscored(QString text)
{
    return text.replace(u' ', u'_').replace(u'\n', u'_');
}

} // namespace

MacTerminalTraceRecorder::MacTerminalTraceRecorder(QString pageId, QString paneId,
                                                   std::function<bool()> isArmed,
                                                   std::function<void(const QString &)> sink,
                                                   std::function<QDateTime()> clock)
    : m_pageId(underscored(std::move(pageId)))
    , m_paneId(underscored(std::move(paneId)))
    , m_isArmed(std::move(isArmed))
    , m_sink(std::move(sink))
    , m_clock(std::move(clock))
{}

void MacTerminalTraceRecorder::recordNativeEvent(const QString &event, qint64 generation,
                                                 const QString &detail, bool force)
{
    if (!force && !(m_isArmed && m_isArmed()))
        return;
    const QString at = m_clock().toUTC().toString(Qt::ISODateWithMs);
    const std::lock_guard lock(m_lock);
    const qint64 sequence = ++m_nativeEventSequence;
    if (m_sink)
        m_sink(u"["_s + at + u"] "_s + event + u" nativeEvent="_s + QString::number(sequence) +
               u" page="_s + m_pageId + u" pane="_s + m_paneId + u" currentGeneration="_s +
               QString::number(generation) + u' ' + detail);
}

std::optional<MacTerminalTraceRecorder::InputToken>
MacTerminalTraceRecorder::nextInputToken(const QString &source)
{
    if (!(m_isArmed && m_isArmed()))
        return std::nullopt;
    const std::lock_guard lock(m_lock);
    return InputToken{++m_inputSequence, source};
}

QString MacTerminalTraceRecorder::inputTraceLine(qint64 sequence, const QString &source,
                                                 const std::optional<QByteArray> &bytes)
{
    QString line = u"inputSeq="_s + QString::number(sequence) + u" source="_s + underscored(source);
    if (!bytes)
        return line + u" len=0 hash=n/a"_s;
    return line + u" len="_s + QString::number(bytes->size()) + u" hash="_s + inputHash(*bytes);
}

QString MacTerminalTraceRecorder::inputHash(const QByteArray &bytes)
{
    quint32 hash = 2166136261u;
    for (const char byte : bytes) {
        hash ^= quint8(byte);
        hash *= 16777619u;
    }
    return QString::number(hash, 16);
}

qint64 MacTerminalTraceRecorder::nativeEventSequence() const
{
    const std::lock_guard lock(m_lock);
    return m_nativeEventSequence;
}

qint64 MacTerminalTraceRecorder::inputSequence() const
{
    const std::lock_guard lock(m_lock);
    return m_inputSequence;
}

} // namespace VaskelDesktop
