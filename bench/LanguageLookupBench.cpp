// 1,000 text lookups through LanguageManager against 1,000 lookups in a plain QHash of the same
// keys and texts, in one run; prints both medians and their ratio.

#include <SharedUI/LanguageManager.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace Qt::StringLiterals;
using VaskelDesktop::AppLanguage;
using VaskelDesktop::LanguageManager;

namespace {

constexpr int kLookups = 1000;
constexpr int kRounds = 31;

/// The ids of the shipped English translation, in file order.
QStringList shippedKeys(const QString &source)
{
    QFile file(source);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromUtf8(file.readAll());
    QStringList keys;
    static const QRegularExpression id(uR"re(<message id="([^"]*)">)re"_s);
    for (const auto &match : id.globalMatch(text))
        keys << match.captured(1).replace(u"&quot;"_s, u"\""_s).replace(u"&amp;"_s, u"&"_s);
    return keys;
}

template<typename Lookup>
double medianMicroseconds(const QStringList &keys, Lookup lookup)
{
    std::vector<double> rounds;
    qsizetype sink = 0;
    for (int round = 0; round < kRounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < kLookups; ++i)
            sink += lookup(keys.at(i % keys.size())).size();
        rounds.push_back(timer.nsecsElapsed() / 1000.0);
    }
    if (sink == 0)
        std::fprintf(stderr, "no texts\n");
    std::sort(rounds.begin(), rounds.end());
    return rounds[rounds.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList keys = shippedKeys(QString::fromUtf8(VASKEL_ENGLISH_TS));
    if (keys.isEmpty()) {
        std::fprintf(stderr, "no keys in %s\n", VASKEL_ENGLISH_TS);
        return 1;
    }
    LanguageManager manager(u":/vaskel/i18n"_s, false);
    // German misses most keys today, so most lookups walk the whole chain down to English.
    manager.setSelectedLanguage(AppLanguage::German);
    QHash<QString, QString> table;
    for (const QString &key : keys)
        table.insert(key, manager.text(key));

    const double plain = medianMicroseconds(keys, [&](const QString &key) {
        return table.value(key, key);
    });
    const double localized = medianMicroseconds(keys, [&](const QString &key) {
        return manager.text(key);
    });
    std::printf("%d lookups, median of %d rounds, %lld keys\n", kLookups, kRounds,
                static_cast<long long>(keys.size()));
    std::printf("QHash            %9.1f us\n", plain);
    std::printf("LanguageManager  %9.1f us\n", localized);
    std::printf("ratio            %9.1f\n", localized / plain);
    return 0;
}
