#pragma once

#include <QWidget>

#include <functional>

namespace VaskelDesktop {

/// The saved-data banner ("surface-cached-banner") with its retry, "board.page.retry".
QWidget *makeCachedBanner(const QString &messageKey, std::function<void()> retry,
                          QWidget *parent = nullptr);

} // namespace VaskelDesktop
