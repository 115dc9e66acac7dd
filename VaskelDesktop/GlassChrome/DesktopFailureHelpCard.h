#pragma once

#include "GlassChrome/DesktopCardSurface.h"

#include <BrivaneUI/FailureHelp.h>

#include <functional>
#include <optional>

class QLabel;

namespace VaskelDesktop {

class GlassButton;

/// The recovery help for a failure code on a content card: the cause, the numbered steps, a
/// recheck button and a support button that copies the support contact and confirms only once
/// the clipboard holds it. Without a catalogue entry the card is empty and hidden. The two
/// buttons stack when the row does not fit. Main thread.
class DesktopFailureHelpCard : public DesktopCardSurface
{
    Q_OBJECT

public:
    /// Writes the contact to the clipboard; returns whether the clipboard then holds it.
    using ClipboardWriter = std::function<bool(const QString &)>;

    DesktopFailureHelpCard(BrivaneUI::FailureHelpCode code, bool preferChinese,
                           std::function<void()> recheck, QWidget *parent = nullptr,
                           const QString &catalogue = QString::fromLatin1(
                               BrivaneUI::FailureHelp::kCatalogueResource));

    void setChecking(bool checking);
    void setClipboardWriter(ClipboardWriter writer);

    bool hasEntry() const { return m_entry.has_value(); }
    bool buttonsStacked() const;
    GlassButton *recheckButton() const { return m_recheck; }
    GlassButton *supportButton() const { return m_support; }
    /// The confirmation, visible only after a successful copy.
    QLabel *copiedLabel() const { return m_copied; }

    /// The default writer: clears the clipboard, sets the text, reads it back.
    static bool writeToClipboard(const QString &text);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void copySupportContact();

    BrivaneUI::FailureHelpCode m_code;
    std::optional<BrivaneUI::FailureHelp::Entry> m_entry;
    std::function<void()> m_recheckAction;
    ClipboardWriter m_writer = &DesktopFailureHelpCard::writeToClipboard;
    std::optional<BrivaneUI::FailureHelpCode> m_copiedCode;
    GlassButton *m_recheck = nullptr;
    GlassButton *m_support = nullptr;
    QLabel *m_copied = nullptr;
    QWidget *m_buttons = nullptr;
    /// Labels with their ink: true for the primary ink, false for the muted one.
    QList<std::pair<QLabel *, bool>> m_inked;
};

} // namespace VaskelDesktop
