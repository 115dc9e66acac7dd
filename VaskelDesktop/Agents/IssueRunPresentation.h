#pragma once

#include "Account/RelaySettings.h"
#include "Agents/OutcomeShare.h"
#include "SharedUI/LanguageManager.h"

#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

class QVBoxLayout;

namespace VaskelDesktop {

/// An issue's runs: one row per run with its id and state and, on a run whose outcome may be
/// shared, "Preview outcome share", which opens the share sheet over the window. A new state
/// closes an open sheet. Main thread.
class MacIssueRunPresentationView : public QWidget
{
    Q_OBJECT

public:
    /// Where the view reads the language, the relay in use and the clipboard; the shared ones
    /// when left empty.
    struct Environment
    {
        std::function<AppLanguage()> selectedLanguage;
        std::function<QStringList()> preferredLanguages;
        std::function<RelayEndpoint()> endpoint;
        std::optional<S3MacPasteboard> pasteboard;
    };

    explicit MacIssueRunPresentationView(MacIssueRunPresentationState state,
                                         Environment environment = {}, QWidget *parent = nullptr);
    ~MacIssueRunPresentationView() override;

    void setState(MacIssueRunPresentationState state);
    const MacIssueRunPresentationState &state() const { return m_state; }
    /// A language of its own instead of the application's.
    void setLanguageOverride(std::optional<AppLanguage> language);
    /// The share the open sheet shows; none while no sheet is open.
    const std::optional<S3MacOutcomeShare> &shareDraft() const { return m_draft; }

    /// Whether the share's copy is Chinese: the override, else the chosen language, the
    /// system's preferred languages deciding under "system".
    static bool isChineseShareCopy(std::optional<AppLanguage> override, AppLanguage selected,
                                   const QStringList &preferredLanguages);
    /// The public address for the relay in use: the China site for the China relay, or for a
    /// custom address on the China relay's host; the global site otherwise.
    static QString publicURL(const RelayEndpoint &endpoint);
    /// The share of a run still offered in `state`, with a new id, no note and no review.
    static std::optional<S3MacOutcomeShare>
    outcomeShareDraft(const MacIssueRunPresentationState &state, const QString &runID,
                      const RelayEndpoint &endpoint, bool chinese);

protected:
    void changeEvent(QEvent *event) override;

private:
    bool chinese() const;
    void rebuild();
    void beginOutcomeShare(const QString &runID);
    void closeSheet();

    MacIssueRunPresentationState m_state;
    Environment m_environment;
    std::optional<AppLanguage> m_languageOverride;
    std::optional<S3MacOutcomeShare> m_draft;
    std::optional<QUuid> m_sheetId;
    QVBoxLayout *m_rows;
};

} // namespace VaskelDesktop
