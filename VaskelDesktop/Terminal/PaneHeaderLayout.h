#pragma once

#include <BrivaneCore/TeamSummary.h>
#include <TerminalViewerCore/PaneGroup.h>
#include <TerminalViewerCore/PaneRow.h>

#include <QColor>
#include <QLayout>
#include <QList>
#include <QWidget>

#include <array>
#include <optional>

class QLabel;

namespace VaskelDesktop {

/// Which of the pane header's nine items one width leaves, and in which form.
struct PaneHeaderPriorityPlan
{
    bool compactSwitcher = false;
    bool mergedAttachments = false;
    bool showsUsage = true;
    bool showsRole = true;
    bool compactAccessory = false;
    bool showsAccessory = true;

    bool operator==(const PaneHeaderPriorityPlan &) const = default;
};

/// One row of exactly nine items, by position: 0 connection mark, 1 role badge, 2 accessory,
/// 3 title group, 4 usage group, 5 and 6 the two attach buttons, 7 the attach menu, 8 the
/// machine switcher. The mark, the title and the switcher always stay; as the row narrows it
/// gives up, in this order, the accessory's and the switcher's full widths (their minimum size
/// hints stand for their narrowest forms), the accessory, the role badge, the separate attach
/// buttons (the menu takes their place) and the usage group. Items left out are parked out of
/// sight with no size. Any other number of items gets no size and nothing placed.
class PaneHeaderPriorityLayout : public QLayout
{
public:
    static constexpr int kItems = 9;
    static constexpr int kTitleCap = 300;

    /// The widths of one pass: every item's natural width, and the narrow ones of the
    /// accessory and the switcher.
    struct Widths
    {
        std::array<int, kItems> natural{};
        int compactAccessory = 0;
        int compactSwitcher = 0;
    };

    PaneHeaderPriorityLayout(int gap, int minimumTitleWidth, QWidget *parent = nullptr);
    ~PaneHeaderPriorityLayout() override;

    /// The plan for `available` points.
    static PaneHeaderPriorityPlan decide(const Widths &widths, int gap, int minimumTitleWidth,
                                         int available);
    /// What `plan` needs: the reserved title width, the members' widths and a gap between
    /// each two members (the title counts as one, zero-width items do not).
    static int totalWidth(const PaneHeaderPriorityPlan &plan, const Widths &widths, int gap,
                          int minimumTitleWidth);
    /// The plan the row has for `width` now.
    PaneHeaderPriorityPlan planFor(int width) const;

    void addItem(QLayoutItem *item) override;
    int count() const override;
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    Qt::Orientations expandingDirections() const override;
    void setGeometry(const QRect &rect) override;

private:
    Widths measure() const;

    int m_gap;
    int m_minimumTitleWidth;
    QList<QLayoutItem *> m_items;
};

/// Holds the header's content at the full width and tells whether it is at least 540 points
/// wide; the answer changes only through its own width.
class PaneHeaderWidthViewport : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kHostUsageMinimumWidth = 540;

    explicit PaneHeaderWidthViewport(QWidget *parent = nullptr);
    bool fitsHostUsage() const { return m_fitsHostUsage; }

signals:
    void fitsHostUsageChanged(bool fits);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    bool m_fitsHostUsage = true;
};

/// How many of a team's workers are busy.
struct PaneHeaderWorkerActivity
{
    qint64 workingCount = 0;
    qint64 totalWorkers = 0;

    /// None outside a team or with no workers; the summary's counts when there is one,
    /// otherwise the group's non-manager rows.
    static std::optional<PaneHeaderWorkerActivity>
    resolve(const TerminalViewerCore::PaneRow &row, const TerminalViewerCore::PaneGroup &group,
            const std::optional<BrivaneCore::TeamSummary> &teamSummary);

    /// "2/5 working".
    QString text() const;

    bool operator==(const PaneHeaderWorkerActivity &) const = default;
};

/// "2/5 working" beside the title, with a small green dot while someone works.
class PaneHeaderWorkerActivityBadge : public QWidget
{
public:
    explicit PaneHeaderWorkerActivityBadge(QWidget *parent = nullptr);

    void setActivity(const PaneHeaderWorkerActivity &activity, const QColor &primaryText,
                     const QColor &mutedText, bool onWallpaper);
    const PaneHeaderWorkerActivity &activity() const { return m_activity; }
    QLabel *label() const { return m_label; }
    bool showsDot() const;

private:
    PaneHeaderWorkerActivity m_activity;
    QWidget *m_dot = nullptr;
    QLabel *m_label = nullptr;
};

/// The header texts' shadow: black at 40 % over the wallpaper, none otherwise.
void setHeaderTextShadow(QWidget *widget, bool onWallpaper);

} // namespace VaskelDesktop
