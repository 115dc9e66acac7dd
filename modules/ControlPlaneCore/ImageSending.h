#pragma once

#include "CommandResults.h"
#include "ControlPlaneClient.h"
#include "ControlPlaneError.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

namespace ControlPlaneCore {

/// Something that delivers images to a pane: the local daemon (`ControlPlaneImageSender`) or a
/// pane source of another machine. Terminal views hold an optional sender and use whichever
/// serves the pane.
class ImageSending
{
public:
    virtual ~ImageSending() = default;

    /// Sends `images` (in order) and `text` to `paneId`. A failure means the images did not
    /// get through; `ok` false in the result is the receiver's refusal.
    virtual QCoro::Task<ControlResult<ImageSendResult>>
    sendImage(QString paneId, QList<ImageAttachment> images, QString text) = 0;

protected:
    ImageSending() = default;
    ImageSending(const ImageSending &) = default;
    ImageSending &operator=(const ImageSending &) = default;
};

/// The local daemon as an image sender: `sendImage` is the client's own "send-image", with the
/// arguments, result and failure passed through unchanged.
class ControlPlaneImageSender : public ImageSending
{
public:
    explicit ControlPlaneImageSender(ControlPlaneClient client) : m_client(std::move(client)) {}

    QCoro::Task<ControlResult<ImageSendResult>>
    sendImage(QString paneId, QList<ImageAttachment> images, QString text) override;

    const ControlPlaneClient &client() const { return m_client; }

private:
    ControlPlaneClient m_client;
};

} // namespace ControlPlaneCore
