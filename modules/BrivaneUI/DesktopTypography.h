#pragma once

#include <QObject>
#include <QVariant>

namespace BrivaneUI {

/// The interface font size that scales every reading font: a whole number of points in 11…16.
/// Main thread.
class DesktopTypography : public QObject
{
    Q_OBJECT
    Q_PROPERTY(
        double interfaceSize READ interfaceSize WRITE setInterfaceSize NOTIFY interfaceSizeChanged)
    Q_PROPERTY(
        double terminalSize READ terminalSize WRITE setTerminalSize NOTIFY terminalSizeChanged)

public:
    /// The preference that holds the interface size.
    static constexpr auto kInterfaceSizeKey = "appearanceInterfaceFontSize";
    static constexpr double kMinimumInterfaceSize = 11;
    static constexpr double kMaximumInterfaceSize = 16;
    /// Used when the size is missing or not a number.
    static constexpr double kDefaultInterfaceSize = 11;
    /// The preference that holds the live terminal's font size, a whole number in 9…28.
    static constexpr auto kTerminalSizeKey = "terminalViewerFontSize";
    static constexpr double kMinimumTerminalSize = 9;
    static constexpr double kMaximumTerminalSize = 28;

    /// The process-wide instance every reading font follows; starts at the default size.
    static DesktopTypography &shared();

    /// Starts from a stored preference value (see `storedInterfaceSize`).
    explicit DesktopTypography(const QVariant &stored = {}, QObject *parent = nullptr,
                               const QVariant &storedTerminal = {});

    /// 11 when not finite; otherwise rounded (halves away from zero) and kept within 11…16.
    static double normalizedInterfaceSize(double size);
    /// The size a stored preference value gives: 11 when it is missing or not a number, else
    /// the number normalised. Numbers read back from an INI file as text count as numbers.
    static double storedInterfaceSize(const QVariant &stored);

    /// 11 when not finite; otherwise rounded (halves away from zero) and kept within 9…28.
    static double normalizedTerminalSize(double size);
    /// The terminal size a stored value gives: 11 when missing or not a number, else normalised.
    static double storedTerminalSize(const QVariant &stored);

    double interfaceSize() const { return m_interfaceSize; }
    /// Stores `size` normalised; emits only when that changes the value.
    void setInterfaceSize(double size);
    double terminalSize() const { return m_terminalSize; }
    /// Stores `size` normalised; emits only when that changes the value.
    void setTerminalSize(double size);

signals:
    void interfaceSizeChanged(double interfaceSize);
    void terminalSizeChanged(double terminalSize);

private:
    double m_interfaceSize = kDefaultInterfaceSize;
    double m_terminalSize = kDefaultInterfaceSize;
};

} // namespace BrivaneUI
