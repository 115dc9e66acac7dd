#pragma once

#include "Terminal/MacTerminalCacheExpiry.h"

#include <QObject>
#include <QWidget>

#include <chrono>
#include <memory>
#include <optional>

namespace VaskelDesktop {

/// Keeps at most one terminal page made ahead of time, so the next terminal opens without
/// building one; the page is dropped when nothing takes it within the idle delay. Main thread.
class MacTerminalPagePool
{
public:
    /// A terminal page ready to be shown.
    struct Prepared
    {
        std::unique_ptr<QWidget> webView; ///< the view showing the page; null while none is built
        std::unique_ptr<QObject> bridge;  ///< the page's message bridge; null while none is built
        bool assetsAvailable = false;     ///< the page file was found and its load started
    };

    static constexpr std::chrono::milliseconds kIdleDelay = std::chrono::seconds(60);

    /// The process-wide pool; never destroyed.
    static MacTerminalPagePool &shared();

    /// An empty pool. The application uses `shared()`; tests make their own.
    explicit MacTerminalPagePool(std::chrono::milliseconds idleDelay = kIdleDelay);

    MacTerminalPagePool(const MacTerminalPagePool &) = delete;
    MacTerminalPagePool &operator=(const MacTerminalPagePool &) = delete;

    /// The page held in reserve, if any.
    const std::optional<Prepared> &spare() const { return m_spare; }
    /// Holds `page` in reserve in place of any earlier one.
    void setSpare(Prepared page);

    std::chrono::milliseconds idleDelay() const { return m_idleDelay; }
    /// The idle expiry of the spare page, created on first use; its deadline drops the spare.
    MacTerminalCacheExpiry &expiry();

private:
    void trim();

    std::optional<Prepared> m_spare;
    std::chrono::milliseconds m_idleDelay;
    std::unique_ptr<MacTerminalCacheExpiry> m_expiry;
};

/// Builds a terminal page with its bridge. Until the terminal page exists this gives an empty
/// record whose `assetsAvailable` is false. Main thread; never fails.
MacTerminalPagePool::Prepared makeTerminalWebView();

} // namespace VaskelDesktop
