/*
 * Starts a terminal attachment session from the client's socket path and token, the request's wire
 * arguments and its connect callback; the session settings are read from the process environment
 * on each call.
 */
#include "ControlPlaneClient.h"

#include "TerminalAttachRequest.h"
#include "TerminalAttachSession.h"

#include <DesktopIsolationCore/Environment.h>

namespace ControlPlaneCore {

std::shared_ptr<TerminalAttachSession>
ControlPlaneClient::terminalAttach(const TerminalAttachRequest &request) const
{
    return TerminalAttachSession::start(socketPath(), token(), request.arguments(),
                                        request.onConnectSent,
                                        TerminalAttachSession::Settings::fromEnvironment(
                                            DesktopIsolationCore::processEnvironment()));
}

} // namespace ControlPlaneCore
