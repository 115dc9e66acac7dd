#include "DesktopEntryText.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace HostPlatform::DesktopEntryText {

bool hasControlCharacter(const QString &text)
{
    return std::any_of(text.cbegin(), text.cend(),
                       [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
}

QString escapedValue(const QString &value)
{
    QString escaped = value;
    escaped.replace(u'\\', u"\\\\"_s);
    return escaped;
}

QString execArgument(const QString &argument)
{
    static const QString reserved = u" \t\"'\\><~|&;$*?#()`"_s;
    QString quoted = argument;
    quoted.replace(u'%', u"%%"_s);
    if (std::none_of(quoted.cbegin(), quoted.cend(), [](QChar c) { return reserved.contains(c); }))
        return quoted;
    QString inner;
    for (const QChar c : quoted) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            inner += u'\\';
        inner += c;
    }
    return u'"' + inner + u'"';
}

} // namespace HostPlatform::DesktopEntryText
