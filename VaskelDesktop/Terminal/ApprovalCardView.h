#pragma once

#include <TerminalViewerCore/AwaitingPrompt.h>

#include <QAbstractButton>
#include <QColor>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QGraphicsOpacityEffect;
class QLabel;
class QLineEdit;
class QPropertyAnimation;
class QVBoxLayout;

namespace VaskelDesktop {

class ApprovalCardSurface;

/// One option of a waiting prompt as a button: its number, its label and a tint that tells a
/// refusing option from the rest. Dimmed to half while disabled. Main thread.
class ApprovalOptionButton : public QAbstractButton
{
    Q_OBJECT

public:
    ApprovalOptionButton(TerminalViewerCore::ApprovalOption option, QColor tint,
                         QWidget *parent = nullptr);

    const TerminalViewerCore::ApprovalOption &option() const { return m_option; }
    QColor tint() const { return m_tint; }
    /// The opacity the button is drawn at: 0.5 while disabled, else 1.
    double drawnOpacity() const { return isEnabled() ? 1.0 : 0.5; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QRectF labelRect(const QRectF &area) const;

    TerminalViewerCore::ApprovalOption m_option;
    QColor m_tint;
};

/// The send button of the reply field: a filled arrow in the accent while the reply can be
/// sent, else dimmed secondary ink. Main thread.
class ApprovalSendButton : public QAbstractButton
{
    Q_OBJECT

public:
    explicit ApprovalSendButton(QWidget *parent = nullptr);
    QColor tint() const;
    QSize sizeHint() const override { return {28, 28}; }

protected:
    void paintEvent(QPaintEvent *event) override;
};

/// The card of a prompt the agent in the shown pane waits at: the kind of wait, the question,
/// the prompt's options as buttons (or a reply field when it has none), the host's last error
/// and a dismiss button. It keeps only the typed reply; the host owns the prompt, the answering
/// flag and the error and carries out what the card reports. Main thread.
class ApprovalCardView : public QWidget
{
    Q_OBJECT

public:
    struct Actions
    {
        std::function<void(TerminalViewerCore::ApprovalOption)> answer;
        /// Takes the reply already trimmed.
        std::function<void(QString)> sendFreeText;
        std::function<void()> dismiss;
    };

    static constexpr int kMaxCardWidth = 460;

    ApprovalCardView(TerminalViewerCore::AwaitingPrompt prompt, bool isAnswering,
                     std::optional<QString> errorText, Actions actions, QWidget *parent = nullptr);

    const TerminalViewerCore::AwaitingPrompt &prompt() const { return m_prompt; }
    bool isAnswering() const { return m_answering; }
    const std::optional<QString> &errorText() const { return m_errorText; }
    /// The host's newer inputs; the typed reply stays.
    void setPrompt(const TerminalViewerCore::AwaitingPrompt &prompt);
    void setAnswering(bool answering);
    void setErrorText(const std::optional<QString> &errorText);

    QString freeTextReply() const;
    /// Not answering and the reply, trimmed of whitespace and newlines, is not empty.
    bool canSend() const;
    /// Sends the trimmed reply and clears the field; nothing when it cannot be sent.
    void submitReply();

    /// The card's own rectangle inside the view's padding.
    QRect cardGeometry() const;

    /// The title's text key for a style.
    static const char *titleKey(TerminalViewerCore::ApprovalSelectionStyle style);
    /// The header's symbol for a style.
    static QString iconName(TerminalViewerCore::ApprovalSelectionStyle style);
    /// Whether an option with this label refuses (no, deny, reject, don't, cancel, stop).
    static bool isWarningOption(const QString &label);
    /// Every symbol the card can draw.
    static QStringList symbols();

signals:
    void cardGeometryChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rebuild();
    QWidget *buildHeader();
    QWidget *buildOptions();
    QWidget *buildReply();
    void refreshLocks();

    TerminalViewerCore::AwaitingPrompt m_prompt;
    bool m_answering = false;
    std::optional<QString> m_errorText;
    Actions m_actions;
    QString m_reply;
    ApprovalCardSurface *m_card = nullptr;
    QVBoxLayout *m_column = nullptr;
    QPointer<QLineEdit> m_field;
    QPointer<ApprovalSendButton> m_send;
};

/// Where the host shows the approval card: one card per prompt of a pane, faded in from the
/// bottom edge when it comes and out to it when it goes (at once under reduced motion); between,
/// the card takes the host's newer inputs. Only the card's rectangle takes the pointer. Main
/// thread.
class ApprovalCardSlot : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kFadeMs = 180;

    explicit ApprovalCardSlot(QWidget *parent = nullptr);

    /// Shows `prompt` of `paneId`, or nothing when absent. A prompt of another id or pane than
    /// the card's gets a new card, whose actions `makeActions` builds now.
    void present(const std::optional<TerminalViewerCore::AwaitingPrompt> &prompt,
                 const std::optional<QString> &paneId, bool isAnswering,
                 const std::optional<QString> &errorText,
                 const std::function<ApprovalCardView::Actions()> &makeActions);

    /// The card shown, or fading in or out; null when none.
    ApprovalCardView *card() const { return m_card; }
    /// A card on its way out.
    bool isLeaving() const { return m_leaving; }
    bool isFading() const;
    /// The card's opacity now (1 when it is not fading).
    double cardOpacity() const;

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void fade(double from, double to);
    /// Puts the card `shown` of the way up from below the bottom edge (1: in place).
    void placeCard(double shown);
    void dropCard();
    void updateMask();

    QPointer<ApprovalCardView> m_card;
    QString m_key;
    bool m_leaving = false;
    QPointer<QPropertyAnimation> m_fade;
};

} // namespace VaskelDesktop
