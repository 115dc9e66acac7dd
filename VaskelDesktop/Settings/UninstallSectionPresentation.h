#pragma once

#include "Settings/UninstallManager.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace VaskelDesktop {

/// What the uninstall card shows for one state of the uninstall flow: which block, whether the
/// remove-local-data switch may be used, and every text of the block, already localized. Pure;
/// any thread.
struct UninstallSectionPresentation
{
    enum class Block { PreviewButton, Progress, Plan, Completed, Failed };

    /// One entry of the plan's lists.
    struct Entry
    {
        QString key;
        QString title;
        /// The entry's target, one space and its locator.
        QString detail;
        /// Shown as a third line only when present.
        std::optional<QString> reason;

        bool operator==(const Entry &) const = default;
    };

    /// A privacy grant the user removes by hand; its link opens `url`, or does nothing when the
    /// grant names no valid address.
    struct Grant
    {
        QString id;
        QString title;
        std::optional<QUrl> url;

        bool operator==(const Grant &) const = default;
    };

    Block block = Block::PreviewButton;
    bool toggleEnabled = true;
    /// Progress: the indicator's label.
    QString progressText;
    /// Plan: the two lists; an empty list shows `noneText`.
    QList<Entry> willRemove;
    QList<Entry> retained;
    QString localDataNotice;
    /// Plan and Completed: the privacy-grant group, shown even when empty.
    QList<Grant> grants;
    /// Completed: the tool's closing text.
    QString completion;
    /// Failed: the failure message.
    QString failureMessage;

    static UninstallSectionPresentation of(const UninstallManager::State &state);
    static Entry entry(const UninstallManager::Item &item);
    static Grant grant(const UninstallManager::ManualTCC &grant);
    /// The confirmation dialog's title: "Uninstall " + the product name + "?".
    static QString confirmationTitle();

    bool operator==(const UninstallSectionPresentation &) const = default;
};

} // namespace VaskelDesktop
