/*
 * Shows the runs of an issue as rows, or a single line of text for some states, and opens a share
 * sheet for a run that offers one. State and language changes end in `rebuild`, which discards all
 * rows and makes them anew. Pressing a share button goes through `beginOutcomeShare`, which makes
 * a draft and hands its sheet to the window's modal store. `m_sheetId` names the sheet now open
 * and lets callbacks of an earlier one be recognised and ignored. The environment's functions,
 * where set, take the place of the shared language and relay settings.
 */
#include "Agents/IssueRunPresentation.h"

#include "Agents/AgentsRowPieces.h"

#include "GlassChrome/GlassButton.h"
#include "SharedUI/VaskelWindowModalHost.h"

#include <BrivaneCore/BrandKit.h>

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QUrl>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

// Text without a scheme parses as a path with no host; the whole text is then compared instead.
QString hostOf(const QString &address)
{
    const QString host = QUrl(address).host();
    return host.isEmpty() ? address : host;
}

} // namespace

MacIssueRunPresentationView::MacIssueRunPresentationView(MacIssueRunPresentationState state,
                                                         Environment environment, QWidget *parent)
    : QWidget(parent), m_state(std::move(state)), m_environment(std::move(environment)),
      m_rows(new QVBoxLayout(this))
{
    setObjectName(u"issue-run-presentation"_s);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(6);
    rebuild();
}

// The sheet belongs to the window's modal store and not to this widget's rows, so it has to be
// dismissed explicitly.
MacIssueRunPresentationView::~MacIssueRunPresentationView()
{
    closeSheet();
}

void MacIssueRunPresentationView::setState(MacIssueRunPresentationState state)
{
    m_state = std::move(state);
    // The open draft was made from the former state, so it does not outlive it.
    closeSheet();
    rebuild();
}

void MacIssueRunPresentationView::setLanguageOverride(std::optional<AppLanguage> language)
{
    m_languageOverride = language;
    rebuild();
}

// The override wins over the selected language, and `System` from either is resolved through the
// preferred list. An override of `System` therefore ignores a selected Simplified Chinese and goes
// by that list.
bool MacIssueRunPresentationView::isChineseShareCopy(std::optional<AppLanguage> override,
                                                     AppLanguage selected,
                                                     const QStringList &preferredLanguages)
{
    AppLanguage language = override.value_or(selected);
    if (language == AppLanguage::System)
        language = AppLanguages::resolvedSystemLanguage(preferredLanguages);
    return language == AppLanguage::ChineseSimplified;
}

// An endpoint of another kind still counts as China when its host is the China relay's; scheme,
// port and path play no part in the comparison.
QString MacIssueRunPresentationView::publicURL(const RelayEndpoint &endpoint)
{
    if (endpoint.kind == RelayEndpoint::Kind::China ||
        hostOf(endpoint.baseURLText()) == hostOf(RelayEndpoint::china().baseURLText()))
        return QString(BrivaneCore::BrandKit::marketingChinaURL);
    return QString(BrivaneCore::BrandKit::marketingGlobalURL);
}

std::optional<S3MacOutcomeShare>
MacIssueRunPresentationView::outcomeShareDraft(const MacIssueRunPresentationState &state,
                                               const QString &runID, const RelayEndpoint &endpoint,
                                               bool chinese)
{
    if (!S3MacOutcomeShare::isOffered(state, runID, false))
        return std::nullopt;
    return S3MacOutcomeShare(chinese, publicURL(endpoint), QUuid::createUuid());
}

bool MacIssueRunPresentationView::chinese() const
{
    const AppLanguage selected = m_environment.selectedLanguage
                                     ? m_environment.selectedLanguage()
                                     : LanguageManager::shared().selectedLanguage();
    const QStringList preferred = m_environment.preferredLanguages
                                      ? m_environment.preferredLanguages()
                                      : QLocale::system().uiLanguages();
    return isChineseShareCopy(m_languageOverride, selected, preferred);
}

void MacIssueRunPresentationView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        rebuild();
}

void MacIssueRunPresentationView::rebuild()
{
    // Deleting the widget takes its layout and buttons with it, at once. `rebuild` must therefore
    // not be called from a share button's click handler, which would delete the button while it is
    // still emitting.
    while (QLayoutItem *item = m_rows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    using Kind = MacIssueRunPresentationState::Kind;
    if (m_state.kind == Kind::failed || m_state.kind == Kind::legacy) {
        auto *line = new QLabel(m_state.text);
        line->setObjectName(u"issue-run-state-text"_s);
        line->setWordWrap(true);
        m_rows->addWidget(line);
        return;
    }
    // Kinds other than failed, legacy and content leave the view empty.
    if (m_state.kind != Kind::content)
        return;
    const bool chineseCopy = chinese();
    for (const MacIssueRunPresentationSnapshot::Run &run : m_state.content.runs) {
        auto *row = new QWidget;
        row->setObjectName(u"issue-run-row-"_s + run.id);
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(8);
        layout->addWidget(new QLabel(run.id));
        layout->addWidget(new AgentsStatusChip(run.state, AgentsStatusChip::Tone::info));
        layout->addStretch();
        if (S3MacOutcomeShare::isOffered(m_state, run.id, false)) {
            // Both texts stand here so that the choice follows `chinese()`, including this view's
            // own override.
            auto *share = new GlassButton(
                QString::fromUtf8(chineseCopy ? "预览分享内容" : "Preview outcome share"),
                agentsButtonStyle(GlassButton::Kind::quiet));
            share->setSymbol(u"doc.on.doc"_s);
            share->setObjectName(u"issue-run-share-outcome"_s);
            const QString id = run.id;
            connect(share, &QAbstractButton::clicked, this, [this, id] { beginOutcomeShare(id); });
            layout->addWidget(share);
        }
        m_rows->addWidget(row);
    }
}

// Endpoint and language are read at the press, not when the row was built. The draft is made
// before the old sheet closes, so a run that no longer offers sharing leaves an open sheet alone.
void MacIssueRunPresentationView::beginOutcomeShare(const QString &runID)
{
    const RelayEndpoint endpoint =
        m_environment.endpoint ? m_environment.endpoint() : RelaySettings::shared().endpoint();
    std::optional<S3MacOutcomeShare> draft = outcomeShareDraft(m_state, runID, endpoint, chinese());
    if (!draft)
        return;
    closeSheet();
    m_draft = draft;
    auto *sheet = new S3MacOutcomeShareSheet(
        *draft, m_environment.pasteboard.value_or(S3MacPasteboard::general()));
    VaskelWindowModalStore *store = VaskelWindowModalStore::of(this);
    if (!store)
        store = VaskelWindowModalStore::install(window());
    const QUuid id = QUuid::createUuid();
    m_sheetId = id;
    connect(sheet, &S3MacOutcomeShareSheet::closed, this, [this, id] {
        // A late signal from a sheet already replaced carries an old id and must not close the new
        // one.
        if (m_sheetId == id)
            closeSheet();
    });
    store->present({id, VaskelWindowModalStore::parentOf(this), draft->id().toString(), sheet, true,
                    true, [this, id] {
                        // When `closeSheet` began the dismissal, `m_sheetId` is already empty or
                        // names a newer sheet, so nothing is cleared here. The lines below serve
                        // dismissals that began elsewhere.
                        if (m_sheetId != id)
                            return;
                        m_sheetId.reset();
                        m_draft.reset();
                    }});
}

void MacIssueRunPresentationView::closeSheet()
{
    m_draft.reset();
    if (!m_sheetId)
        return;
    const QUuid id = *m_sheetId;
    // Cleared before `dismiss`, so that a callback arriving during that call finds no matching id
    // and does not start over.
    m_sheetId.reset();
    if (VaskelWindowModalStore *store = VaskelWindowModalStore::of(this))
        store->dismiss(id);
}

} // namespace VaskelDesktop
