#include "RelayAuthTokenStore.h"

#include <DesktopIsolationCore/IsolatedKeychain.h>
#include <HostPlatform/SecretStore.h>

#include <QStringDecoder>

namespace RelayClientCore::RelayAuthTokenStore {

QCoro::Task<std::optional<QString>> read()
{
    // A named query: GCC 12 mishandles a braced temporary argument inside a co_await.
    const HostPlatform::SecretQuery query{QString::fromLatin1(kService),
                                          QString::fromLatin1(kAccount)};
    const HostPlatform::SecretReadResult result =
        co_await DesktopIsolationCore::IsolatedKeychain::copyMatching(query);
    if (result.status != HostPlatform::SecretStatus::success)
        co_return std::nullopt;

    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString token = decoder.decode(result.data);
    if (decoder.hasError() || token.isEmpty())
        co_return std::nullopt;
    co_return token;
}

} // namespace RelayClientCore::RelayAuthTokenStore
