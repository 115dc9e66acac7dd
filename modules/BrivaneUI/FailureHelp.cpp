/*
 * Maps failures to codes, and codes to recovery texts from a JSON catalogue. providerIssue and
 * transportFailure pick a code from observed state; entry turns a code and a language into a
 * cause, steps, labels and a support contact. The catalogue is decoded strictly, so one malformed
 * part rejects the whole file, and the outcome is cached per file name behind a mutex for the life
 * of the process. rawValue ties the parts together, since its strings are also the keys of the
 * catalogue's errors.
 */
#include "FailureHelp.h"

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>

using namespace Qt::StringLiterals;

namespace BrivaneUI {

QString rawValue(FailureHelpCode code)
{
    // These strings are lookup keys and part of the support contact, so changing one makes its
    // entry unfindable until the JSON changes too.
    switch (code) {
    case FailureHelpCode::daemonUnreachable:
        return u"daemon_unreachable"_s;
    case FailureHelpCode::daemonStopped:
        return u"daemon_stopped"_s;
    case FailureHelpCode::pairingExpired:
        return u"pairing_expired"_s;
    case FailureHelpCode::deviceNotApproved:
        return u"device_not_approved"_s;
    case FailureHelpCode::providerCLIMissing:
        return u"provider_cli_missing"_s;
    case FailureHelpCode::providerAuthRequired:
        return u"provider_auth_required"_s;
    case FailureHelpCode::relayUnreachable:
        return u"relay_unreachable"_s;
    case FailureHelpCode::networkOffline:
        return u"network_offline"_s;
    case FailureHelpCode::deliveryTimeout:
        return u"delivery_timeout"_s;
    case FailureHelpCode::paneUnresponsive:
        return u"pane_unresponsive"_s;
    }
    return {};
}

namespace FailureHelpCodes {

QList<FailureHelpCode> allCases()
{
    using C = FailureHelpCode;
    // Written out by hand: a code added to the enum but not here is missed by fromRawValue.
    return {C::daemonUnreachable, C::daemonStopped,        C::pairingExpired,
            C::deviceNotApproved, C::providerCLIMissing,   C::providerAuthRequired,
            C::relayUnreachable,  C::networkOffline,       C::deliveryTimeout,
            C::paneUnresponsive};
}

std::optional<FailureHelpCode> fromRawValue(const QString &raw)
{
    for (FailureHelpCode code : allCases()) {
        if (rawValue(code) == raw)
            return code;
    }
    return std::nullopt;
}

std::optional<FailureHelpCode> providerIssue(const QList<ProviderState> &states)
{
    // An empty list says nothing about what is installed, so it is kept apart from a list in which
    // no tool is installed.
    if (states.isEmpty())
        return std::nullopt;
    bool anyInstalled = false;
    for (const ProviderState &state : states) {
        if (!state.installed)
            continue;
        anyInstalled = true;
        // One installed tool that is signed in settles it: with one waiting for sign-in and the
        // next ready, the result is none. Reaching the end with anyInstalled set therefore means
        // every installed tool needs sign-in.
        if (!state.needsSignIn)
            return std::nullopt;
    }
    if (!anyInstalled)
        return FailureHelpCode::providerCLIMissing;
    return FailureHelpCode::providerAuthRequired;
}

std::optional<FailureHelpCode> transportFailure(QNetworkReply::NetworkError error,
                                                QNetworkInformation::Reachability reachability)
{
    switch (error) {
    case QNetworkReply::SslHandshakeFailedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::TimeoutError:
        // Only a definite Disconnected blames the local network; Unknown, the default, and partial
        // states such as Local count as the relay being unreachable.
        if (reachability == QNetworkInformation::Reachability::Disconnected)
            return FailureHelpCode::networkOffline;
        return FailureHelpCode::relayUnreachable;
    default:
        return std::nullopt;
    }
}

} // namespace FailureHelpCodes

namespace {

using Recovery = FailureHelp::Recovery;
using Labels = FailureHelp::Labels;

/// The catalogue as read, or none when the file is missing or not of the catalogue's shape.
struct Catalogue
{
    QString supportEmail;
    QHash<QString, Labels> labels;
    // Keyed by the code's raw value, then by language; the labels above are keyed by language
    // alone. Help for daemonStopped in English is found under "daemon_stopped", then "en".
    QHash<QString, QHash<QString, Recovery>> errors;
};

std::optional<QString> stringAt(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    // Tells a missing key or a number apart from an empty string, which is accepted; toString
    // alone would make them all look empty.
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

std::optional<Labels> decodeLabels(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const auto recheck = stringAt(object, u"recheck"_s);
    const auto support = stringAt(object, u"support"_s);
    const auto copied = stringAt(object, u"copied"_s);
    if (!recheck || !support || !copied)
        return std::nullopt;
    return Labels{*recheck, *support, *copied};
}

std::optional<Recovery> decodeRecovery(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const auto cause = stringAt(object, u"cause"_s);
    const QJsonValue steps = object.value(u"steps"_s);
    if (!cause || !steps.isArray())
        return std::nullopt;
    Recovery recovery{*cause, {}};
    for (const QJsonValue &step : steps.toArray()) {
        // A single step that is not a string discards the recovery, and with it the whole
        // catalogue, so no list of steps is returned with a gap. An empty list is accepted.
        if (!step.isString())
            return std::nullopt;
        recovery.steps.append(step.toString());
    }
    return recovery;
}

std::optional<Catalogue> decodeCatalogue(const QByteArray &bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject root = document.object();
    const auto email = stringAt(root, u"supportEmail"_s);
    const QJsonValue labels = root.value(u"labels"_s);
    const QJsonValue errors = root.value(u"errors"_s);
    if (!email || !labels.isObject() || !errors.isObject())
        return std::nullopt;
    Catalogue catalogue{*email, {}, {}};
    const QJsonObject labelObject = labels.toObject();
    for (auto it = labelObject.begin(); it != labelObject.end(); ++it) {
        const auto decoded = decodeLabels(it.value());
        if (!decoded)
            return std::nullopt;
        catalogue.labels.insert(it.key(), *decoded);
    }
    const QJsonObject errorObject = errors.toObject();
    for (auto it = errorObject.begin(); it != errorObject.end(); ++it) {
        if (!it.value().isObject())
            return std::nullopt;
        // Keys are kept as they come: unknown codes and languages are stored and simply not looked
        // up, but their contents must still have the right shape.
        const QJsonObject languages = it.value().toObject();
        QHash<QString, Recovery> byLanguage;
        for (auto language = languages.begin(); language != languages.end(); ++language) {
            const auto decoded = decodeRecovery(language.value());
            if (!decoded)
                return std::nullopt;
            byLanguage.insert(language.key(), *decoded);
        }
        catalogue.errors.insert(it.key(), byLanguage);
    }
    return catalogue;
}

std::optional<Catalogue> readCatalogue(const QString &fileName)
{
    static QMutex lock;
    static QHash<QString, std::optional<Catalogue>> read;
    // Held through reading and decoding, so threads asking for the same file at once decode it
    // only once and do not touch the hash together.
    QMutexLocker locker(&lock);
    const auto found = read.constFind(fileName);
    if (found != read.cend())
        return *found;
    QFile file(fileName);
    std::optional<Catalogue> catalogue;
    if (file.open(QIODevice::ReadOnly))
        catalogue = decodeCatalogue(file.readAll());
    // A failure is stored as well: a file that was missing on the first lookup stays absent until
    // the process restarts.
    read.insert(fileName, catalogue);
    return catalogue;
}

} // namespace

std::optional<FailureHelp::Entry> FailureHelp::entry(FailureHelpCode code, bool preferChinese,
                                                     const QString &catalogue)
{
    // A copy of its own, so the iterators below stay valid without the lock.
    const std::optional<Catalogue> read = readCatalogue(catalogue);
    if (!read)
        return std::nullopt;
    const QString language = preferChinese ? u"zh-Hans"_s : u"en"_s;
    const auto errors = read->errors.constFind(rawValue(code));
    if (errors == read->errors.cend())
        return std::nullopt;
    const auto recovery = errors->constFind(language);
    const auto labels = read->labels.constFind(language);
    // Both must exist in the same language; recovery text without its labels is not returned.
    if (recovery == errors->cend() || labels == read->labels.cend())
        return std::nullopt;
    return Entry{code, *recovery, *labels, read->supportEmail + u" \u00B7 "_s + rawValue(code)};
}

} // namespace BrivaneUI
