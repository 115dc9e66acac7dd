#pragma once

#include "PaneSourceError.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>
#include <utility>

// The request and answer rules of the relay's pane API, as pure functions.
namespace TerminalViewerCore::RelayPaneWire {

using namespace std::chrono_literals;

/// Every relay pane request but the file upload.
inline constexpr std::chrono::milliseconds kRequestTimeout = 15s;
/// The file upload.
inline constexpr std::chrono::milliseconds kUploadTimeout = 30s;
/// The largest file `sendFile` uploads; bigger files are refused before anything is sent.
inline constexpr qint64 kMaxUploadFileBytes = 512LL * 1024 * 1024;

/// The identifier the remote daemon knows: "d<digits>/<rest>" gives <rest> (digits: one or
/// more characters with the Unicode numeric property); anything else comes back unchanged.
QString plainPaneId(const QString &paneId);
/// "d" + `daemonId` + "/" + `paneId`.
QString namespacedPaneId(qint64 daemonId, const QString &paneId);

/// True for an https address, and for plain http to a loopback host (localhost, 127.0.0.0/8,
/// ::1). Credentials and pane text never travel in clear text to another host.
bool isPermittedBaseUrl(const QUrl &baseUrl);

/// `baseUrl` with `path` appended as a path component (one "/" between them) and the query
/// built from `query` sorted by name, each name and value percent-encoded as a query
/// component (so "%" travels as "%25"). Absent when no valid URL results.
std::optional<QUrl> endpointUrl(const QUrl &baseUrl, const QString &path,
                                QList<std::pair<QString, QString>> query = {});

/// What an answer's status means: nothing for 200–299; `NotAuthenticated` for 401;
/// `DaemonUnavailable` for 502 and 503; `Http` otherwise. The message is the body's "error"
/// when the body is a JSON object of strings only that has it, else "daemon unavailable" or
/// "HTTP <status>".
std::optional<RemoteError> checkStatus(int status, const QByteArray &body);

/// "X-Resolved-Daemon-Id" as a decimal integer: an optional "+" or "-", then digits only,
/// within 64 bits. Anything else (blanks included) gives nothing.
std::optional<qint64> parseResolvedDaemonId(const QByteArray &value);

/// `name` with every backslash, double quotation mark, CR and LF replaced by "_", so it cannot
/// break out of a quoted header value.
QString cleanedHeaderValue(const QString &name);

/// The MIME subtype of an image extension: "jpeg" for exactly "jpg", else the extension.
QString imageSubtype(const QString &ext);

/// One text part of a form-data body, CR LF at its end.
QByteArray textPart(const QByteArray &boundary, const QByteArray &name, const QString &value);
/// The head of a file part, up to and including the blank line before its bytes.
QByteArray filePartHead(const QByteArray &boundary, const QByteArray &name,
                        const QString &fileName, const QByteArray &contentType);
/// "--" + boundary + "--" CR LF.
QByteArray closingDelimiter(const QByteArray &boundary);
/// `prefix` followed by a fresh random UUID in upper-case 36-character form.
QByteArray freshBoundary(const QByteArray &prefix);

/// The share of an upload sent, capped at 1; absent when the total is not known (0 or less).
std::optional<double> uploadFraction(qint64 bytesSent, qint64 bytesTotal);

} // namespace TerminalViewerCore::RelayPaneWire
