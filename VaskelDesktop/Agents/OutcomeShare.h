#pragma once

#include <QList>
#include <QString>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QPlainTextEdit;

namespace VaskelDesktop {

class GlassButton;

/// What an issue's run presentation shows, as far as the outcome share reads it.
struct MacIssueRunPresentationSnapshot
{
    struct Capability
    {
        enum class Kind { legacy, unavailable, issueRunsV1 };
        Kind kind = Kind::issueRunsV1;
        QString text;
    };
    struct Run
    {
        QString id;
        QString state;
    };
    Capability capability;
    QList<Run> runs;
};

struct MacIssueRunPresentationState
{
    enum class Kind { failed, legacy, content, loading, empty };
    Kind kind = Kind::loading;
    QString text;
    MacIssueRunPresentationSnapshot content;
};

/// Where a copied text goes: emptied first, then given one plain string; `setString` says
/// whether it took it.
struct S3MacPasteboard
{
    std::function<void()> clear;
    std::function<bool(const QString &)> setString;
    /// The application's clipboard.
    static S3MacPasteboard general();
};

/// A short public text about a run that succeeded: a fixed headline, the user's optional note
/// and the product's public address. Copying needs the user to have confirmed exactly the text
/// shown; any edit of the note withdraws that confirmation.
class S3MacOutcomeShare
{
public:
    S3MacOutcomeShare(bool chinese, QString publicURL, QUuid id = QUuid::createUuid());

    QUuid id() const { return m_id; }
    bool chinese() const { return m_chinese; }
    QString publicURL() const { return m_publicURL; }
    QString publicNote() const { return m_publicNote; }
    void setPublicNote(const QString &note);
    const std::optional<QString> &reviewedText() const { return m_reviewedText; }
    /// Confirms the text shown now, or withdraws the confirmation.
    void setReviewed(bool reviewed);
    /// On exactly while the confirmed text is the one shown.
    bool isReviewed() const;

    /// The headline, the trimmed note when not empty, and the address, a blank line apart.
    QString previewText() const;
    /// Writes the confirmed text when `confirmed` and it is still the one shown; otherwise
    /// leaves `pasteboard` alone. Whether the text was taken.
    bool copyReviewedText(bool confirmed, const S3MacPasteboard &pasteboard) const;

    /// Whether a run's share is offered: not a preview, content of issue runs v1, and a run
    /// with that id in state "succeeded".
    static bool isOffered(const MacIssueRunPresentationState &state, const QString &runID,
                          bool isPreview);

private:
    QUuid m_id;
    bool m_chinese;
    QString m_publicURL;
    QString m_publicNote;
    std::optional<QString> m_reviewedText;
};

/// The sheet that previews a share and copies it once the user confirms it. Emits `closed`
/// after Copy succeeded, or on Cancel or Escape, which write nothing. Main thread.
class S3MacOutcomeShareSheet : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kWidth = 480;

    explicit S3MacOutcomeShareSheet(S3MacOutcomeShare draft,
                                    S3MacPasteboard pasteboard = S3MacPasteboard::general(),
                                    QWidget *parent = nullptr);

    const S3MacOutcomeShare &draft() const { return m_draft; }
    bool copyFailed() const { return m_copyFailed; }

signals:
    void closed();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void refresh();
    QString text(const char *english, const char *chinese) const;

    S3MacOutcomeShare m_draft;
    S3MacPasteboard m_pasteboard;
    bool m_copyFailed = false;
    QPlainTextEdit *m_note;
    QLabel *m_preview;
    QCheckBox *m_review;
    QLabel *m_error;
    GlassButton *m_copy;
};

} // namespace VaskelDesktop
