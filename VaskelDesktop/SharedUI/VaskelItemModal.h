#pragma once

#include "SharedUI/VaskelItemModalPresentation.h"

#include <QVariant>

#include <functional>
#include <optional>
#include <utility>

namespace VaskelDesktop {

/// A two-way binding to an optional item: how to read it and how to write it.
template <typename Item> struct VaskelItemBinding
{
    std::function<std::optional<Item>()> get;
    std::function<void(std::optional<Item>)> set;
};

/// Attaches to `view` a presentation that shows `content(item)` while `item` holds an item
/// whose `id` (hashable, storable in a QVariant) is its identity; see
/// `VaskelItemModalPresentation` for hosts, flags and dismissal. `content` returns a new
/// widget. Call `update()` on the result whenever the bound item changes.
template <typename Item, typename Content>
VaskelItemModalPresentation *
vaskelItemModal(QWidget *view, VaskelItemBinding<Item> item, VaskelModalHost host,
                std::optional<QVariant> contentRevision, bool dismissOnOutsideTap,
                bool dismissalEnabled, Content content)
{
    VaskelItemModalPresentation::ItemBinding binding{
        [get = item.get]() -> std::optional<QVariant> {
            if (const std::optional<Item> present = get())
                return QVariant::fromValue(present->id);
            return std::nullopt;
        },
        [set = item.set] { set(std::nullopt); },
    };
    VaskelItemModalPresentation::ModalBuilder modal =
        [get = item.get, content = std::move(content)]() -> QWidget * {
        const std::optional<Item> present = get();
        return present ? content(*present) : nullptr;
    };
    return new VaskelItemModalPresentation(view, std::move(binding), host,
                                           std::move(contentRevision), dismissOnOutsideTap,
                                           dismissalEnabled, std::move(modal));
}

} // namespace VaskelDesktop
