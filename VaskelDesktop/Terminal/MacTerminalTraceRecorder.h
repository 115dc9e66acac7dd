#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <functional>
#include <mutex>
#include <optional>

namespace VaskelDesktop {

/// The opt-in trace of what one terminal page does with keyboard input: one line per native
/// event while `isArmed` says so (or when a line is forced), numbered in the order they reach
/// the sink. Any thread; the sink runs under the recorder's lock and must not call back.
class MacTerminalTraceRecorder
{
public:
    /// One traced input.
    struct InputToken
    {
        qint64 sequence = 0;
        QString source;
        bool operator==(const InputToken &) const = default;
    };

    MacTerminalTraceRecorder(QString pageId, QString paneId, std::function<bool()> isArmed,
                             std::function<void(const QString &line)> sink,
                             std::function<QDateTime()> clock = &QDateTime::currentDateTimeUtc);

    /// "[<UTC time with milliseconds>] <event> nativeEvent=<n> page=<page> pane=<pane>
    /// currentGeneration=<generation> <detail>", page and pane ids with spaces and line feeds
    /// made "_"; nothing unless armed or `force`.
    void recordNativeEvent(const QString &event, qint64 generation, const QString &detail,
                           bool force = false);
    /// The next input sequence for `source` while armed; none otherwise.
    std::optional<InputToken> nextInputToken(const QString &source);

    /// "inputSeq=<s> source=<source> len=<bytes> hash=<FNV-1a>", or "len=0 hash=n/a" without
    /// bytes; spaces and line feeds of the source made "_".
    static QString inputTraceLine(qint64 sequence, const QString &source,
                                  const std::optional<QByteArray> &bytes);
    /// The 32-bit FNV-1a hash of `bytes` in lower-case hexadecimal without leading zeros.
    static QString inputHash(const QByteArray &bytes);

    qint64 nativeEventSequence() const;
    qint64 inputSequence() const;

private:
    const QString m_pageId;
    const QString m_paneId;
    const std::function<bool()> m_isArmed;
    const std::function<void(const QString &)> m_sink;
    const std::function<QDateTime()> m_clock;
    mutable std::mutex m_lock;
    qint64 m_nativeEventSequence = 0;
    qint64 m_inputSequence = 0;
};

} // namespace VaskelDesktop
