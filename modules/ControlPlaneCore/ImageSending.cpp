/*
 * Forwards an image send to the control plane client, moving the by-value arguments along.
 */
#include "ImageSending.h"

namespace ControlPlaneCore {

QCoro::Task<ControlResult<ImageSendResult>>
ControlPlaneImageSender::sendImage(QString paneId, QList<ImageAttachment> images, QString text)
{
    return m_client.sendImage(std::move(paneId), std::move(images), std::move(text));
}

} // namespace ControlPlaneCore
