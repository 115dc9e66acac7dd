#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

namespace VaskelDesktop {

/// Which relay the console talks to: one of the two built-in relays, or an address the user
/// typed.
struct RelayEndpoint
{
    enum class Kind { Global, China, Custom };

    Kind kind = Kind::Global;
    /// The typed address of a custom endpoint; ignored otherwise.
    QString custom;

    static RelayEndpoint global() { return {}; }
    static RelayEndpoint china() { return {Kind::China, {}}; }
    static RelayEndpoint customURL(QString url) { return {Kind::Custom, std::move(url)}; }

    /// The base address as text: a built-in relay's configured address, or the custom text
    /// without one trailing "/".
    QString baseURLText() const;

    bool operator==(const RelayEndpoint &) const = default;
};

/// The chosen relay endpoint. One process-wide instance; main thread only.
class RelaySettings : public QObject
{
    Q_OBJECT

public:
    explicit RelaySettings(QObject *parent = nullptr);

    /// The process-wide settings, created on first use.
    static RelaySettings &shared();

    RelayEndpoint endpoint() const { return m_endpoint; }
    /// Emits `endpointChanged` when `endpoint` differs from the current one.
    void setEndpoint(const RelayEndpoint &endpoint);
    /// The effective base address of the chosen endpoint.
    QUrl baseURL() const { return QUrl(m_endpoint.baseURLText()); }

signals:
    void endpointChanged();

private:
    RelayEndpoint m_endpoint;
};

} // namespace VaskelDesktop
