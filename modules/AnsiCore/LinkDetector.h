#pragma once

#include <QList>
#include <QStringView>
#include <QUrl>

namespace AnsiCore {

/// A web address found in text: its range in UTF-16 code units and the address it names.
struct DetectedLink
{
    qsizetype start = 0;
    qsizetype length = 0;
    QUrl url;
};

/// Finds web addresses written with their scheme ("http://" or "https://", any letter case) in
/// plain text. An address starts after a character that is not a letter or digit, runs up to
/// white space, a control character, one of < > " ` or a symbol such as box drawing, and loses
/// trailing sentence punctuation and closing brackets it did not open. Stateless; any thread.
namespace LinkDetector {

QList<DetectedLink> detect(QStringView text);

} // namespace LinkDetector

} // namespace AnsiCore
