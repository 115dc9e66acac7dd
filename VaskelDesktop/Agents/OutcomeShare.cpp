/*
 * Composes a short shareable text about a finished run and lets the user copy it once they have
 * confirmed that exact wording. The share object holds the note and the reviewed text, and the
 * sheet edits its own copy of that object. Each edit, tick or failed copy goes through refresh(),
 * which derives the preview, the check box and the copy button from the share. The sheet does not
 * close itself but emits closed() for its owner to act on.
 */
#include "Agents/OutcomeShare.h"

#include "Agents/AgentsRowPieces.h"

#include "GlassChrome/DesktopCardSurface.h"
#include "GlassChrome/GlassButton.h"

#include <BrivaneCore/BrandKit.h>
#include <BrivaneUI/DesignTokens.h>
#include <BrivaneUI/DesktopReadingFont.h>
#include <BrivaneUI/DesktopTypography.h>

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

namespace Tokens = BrivaneUI::DesignTokens;

// Applies the interface size setting to the given size; the sheet's headline does not use it and
// stays fixed.
QFont readingFont(double size, QFont::Weight weight = QFont::Normal)
{
    return BrivaneUI::DesktopReadingFont{size, weight, BrivaneUI::DesktopReadingFont::Design::Default}
        .font(BrivaneUI::DesktopTypography::shared().interfaceSize());
}

void setInk(QWidget *widget, QColor ink)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, ink);
    palette.setColor(QPalette::Text, ink);
    widget->setPalette(palette);
}

} // namespace

S3MacPasteboard S3MacPasteboard::general()
{
    return {[] { QGuiApplication::clipboard()->clear(); },
            [](const QString &text) {
                QClipboard *clipboard = QGuiApplication::clipboard();
                clipboard->setText(text);
                // setText() reports no result, so success is judged by reading the clipboard back.
                return clipboard->text() == text;
            }};
}

S3MacOutcomeShare::S3MacOutcomeShare(bool chinese, QString publicURL, QUuid id)
    : m_id(id), m_chinese(chinese), m_publicURL(std::move(publicURL))
{
}

void S3MacOutcomeShare::setPublicNote(const QString &note)
{
    m_publicNote = note;
    // Any edit withdraws the confirmation, even one that leaves the preview the same, such as a
    // trailing space.
    m_reviewedText.reset();
}

void S3MacOutcomeShare::setReviewed(bool reviewed)
{
    if (reviewed)
        m_reviewedText = previewText();
    else
        m_reviewedText.reset();
}

bool S3MacOutcomeShare::isReviewed() const
{
    return m_reviewedText && *m_reviewedText == previewText();
}

QString S3MacOutcomeShare::previewText() const
{
    const QString brand = BrivaneCore::BrandKit::displayName;
    QStringList blocks{m_chinese ? u"我使用"_s + brand + u"完成了一项工作，并通过了审核。"_s
                                 : u"I completed and verified a run with "_s + brand + u"."_s};
    // The note is trimmed for the preview while the stored one stays as typed. A note of "  Done
    // " gives three blocks, the sentence, "Done" and the address, separated by blank lines; a note
    // of spaces alone gives two blocks.
    const QString note = m_publicNote.trimmed();
    if (!note.isEmpty())
        blocks.append(note);
    blocks.append(m_publicURL);
    return blocks.join(u"\n\n"_s);
}

bool S3MacOutcomeShare::copyReviewedText(bool confirmed, const S3MacPasteboard &pasteboard) const
{
    // Checked before the clipboard is touched, so a refused copy leaves the user's existing
    // clipboard content in place.
    if (!confirmed || !isReviewed())
        return false;
    pasteboard.clear();
    return pasteboard.setString(*m_reviewedText);
}

bool S3MacOutcomeShare::isOffered(const MacIssueRunPresentationState &state, const QString &runID,
                                  bool isPreview)
{
    // The runs are looked at only when real content is loaded and the capability is issueRunsV1; a
    // preview never offers a share.
    if (isPreview || state.kind != MacIssueRunPresentationState::Kind::content ||
        state.content.capability.kind !=
            MacIssueRunPresentationSnapshot::Capability::Kind::issueRunsV1)
        return false;
    for (const MacIssueRunPresentationSnapshot::Run &run : state.content.runs) {
        // Both the id and the exact state string must match, so an unknown id or a run in another
        // state yields false.
        if (run.id == runID && run.state == u"succeeded"_s)
            return true;
    }
    return false;
}

// The draft must be initialised before the body runs, because text() reads the language from it
// for each label.
S3MacOutcomeShareSheet::S3MacOutcomeShareSheet(S3MacOutcomeShare draft,
                                               S3MacPasteboard pasteboard, QWidget *parent)
    : QWidget(parent), m_draft(std::move(draft)), m_pasteboard(std::move(pasteboard))
{
    setObjectName(u"outcome-share-sheet"_s);
    setAutoFillBackground(true);
    setFixedWidth(kWidth);
    const bool dark = agentsIsDark(this);
    setInk(this, Tokens::Palette::fgPrimary.resolved(dark));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(12);

    auto *title = new QLabel(text("Preview outcome share", "预览分享内容"));
    QFont titleFont = title->font();
    titleFont.setPointSizeF(15);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    layout->addWidget(title);

    auto *subtitle = new QLabel(text("Only the text below will be copied. Nothing is uploaded.",
                                     "仅复制下方文字，不会上传任何内容。"));
    subtitle->setWordWrap(true);
    subtitle->setFont(readingFont(11));
    setInk(subtitle, Tokens::secondaryContentInk(dark));
    layout->addWidget(subtitle);

    auto *noteLabel = new QLabel(
        text("Optional public note (avoid private details)", "可选公开备注（请勿填写隐私信息）"));
    noteLabel->setFont(readingFont(11, QFont::DemiBold));
    layout->addWidget(noteLabel);
    // The initial note is passed in before textChanged is connected. The handler calls refresh(),
    // which needs widgets that are created further down.
    m_note = new QPlainTextEdit(m_draft.publicNote());
    m_note->setObjectName(u"outcome-share-public-note"_s);
    m_note->setFont(readingFont(12));
    m_note->setFixedHeight(88);
    // Tab moves on to the next control instead of inserting a tab character into the note.
    m_note->setTabChangesFocus(true);
    connect(m_note, &QPlainTextEdit::textChanged, this, [this] {
        m_draft.setPublicNote(m_note->toPlainText());
        refresh();
    });
    layout->addWidget(m_note);

    auto *previewLabel = new QLabel(text("Exact clipboard preview", "剪贴板内容预览"));
    previewLabel->setFont(readingFont(11, QFont::DemiBold));
    layout->addWidget(previewLabel);
    auto *card = new DesktopCardSurface;
    card->setCornerRadius(12);
    card->setShadow(false);
    // The card keeps its height however long the note grows; the text scrolls inside it, with the
    // scroll bars hidden.
    card->setFixedHeight(176);
    auto *cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(8, 8, 8, 8);
    auto *scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    // Makes the label follow the viewport's width, which word wrapping needs while horizontal
    // scrolling has no bar.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    m_preview = new QLabel;
    m_preview->setObjectName(u"outcome-share-preview-text"_s);
    // Without this, a note containing markup could be rendered as rich text, and the preview would
    // differ from what is copied.
    m_preview->setTextFormat(Qt::PlainText);
    m_preview->setWordWrap(true);
    m_preview->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_preview->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_preview->setFont(readingFont(12));
    scroll->setWidget(m_preview);
    cardLayout->addWidget(scroll);
    layout->addWidget(card);

    m_review = new QCheckBox(
        text("I reviewed this text for public sharing", "我已确认这些文字可以公开分享"));
    m_review->setObjectName(u"outcome-share-review"_s);
    // Ticking stores the preview as it stands at that moment, and unticking drops it.
    connect(m_review, &QCheckBox::toggled, this, [this](bool on) {
        m_draft.setReviewed(on);
        refresh();
    });
    layout->addWidget(m_review);

    // Created up front and hidden by refresh() until a copy has failed.
    m_error = new QLabel(text("Could not copy. Try again.", "复制失败，请重试。"));
    m_error->setObjectName(u"outcome-share-error"_s);
    m_error->setFont(readingFont(11));
    setInk(m_error, Tokens::StatusInk::err.resolved(dark));
    layout->addWidget(m_error);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *cancel = new GlassButton(text("Cancel", "取消"), agentsButtonStyle(GlassButton::Kind::quiet));
    cancel->setObjectName(u"outcome-share-cancel"_s);
    connect(cancel, &QAbstractButton::clicked, this, &S3MacOutcomeShareSheet::closed);
    buttons->addWidget(cancel);
    m_copy = new GlassButton(text("Copy reviewed text", "复制已确认的文字"),
                             agentsButtonStyle(GlassButton::Kind::prominent));
    m_copy->setObjectName(u"outcome-share-copy"_s);
    connect(m_copy, &QAbstractButton::clicked, this, [this] {
        // The click itself serves as the confirmation. On failure the sheet stays open and shows
        // the error, so the user can try again.
        if (m_draft.copyReviewedText(true, m_pasteboard)) {
            emit closed();
            return;
        }
        m_copyFailed = true;
        refresh();
    });
    buttons->addWidget(m_copy);
    layout->addLayout(buttons);
    // Has to come last, since it uses the preview, check box, copy button and error label.
    refresh();
}

void S3MacOutcomeShareSheet::refresh()
{
    m_preview->setText(m_draft.previewText());
    {
        // Without the blocker, setChecked() would emit toggled, whose handler changes the review
        // and calls refresh() again from within this one. After a note edit this is the step that
        // visibly clears the tick.
        const QSignalBlocker blocker(m_review);
        m_review->setChecked(m_draft.isReviewed());
    }
    m_copy->setEnabled(m_draft.isReviewed());
    m_error->setVisible(m_copyFailed);
}

void S3MacOutcomeShareSheet::keyPressEvent(QKeyEvent *event)
{
    // Escape cancels, as the Cancel button does.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        emit closed();
        return;
    }
    // Other keys keep QWidget's default handling.
    QWidget::keyPressEvent(event);
}

QString S3MacOutcomeShareSheet::text(const char *english, const char *chinese) const
{
    // Both literals are decoded as UTF-8, which the Chinese texts depend on.
    return QString::fromUtf8(m_draft.chinese() ? chinese : english);
}

} // namespace VaskelDesktop

#include "moc_OutcomeShare.cpp"
