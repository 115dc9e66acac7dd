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

public:
    /// The preference that holds the interface size.
    static constexpr auto kInterfaceSizeKey = "appearanceInterfaceFontSize";
    static constexpr double kMinimumInterfaceSize = 11;
    static constexpr double kMaximumInterfaceSize = 16;
    /// Used when the size is missing or not a number.
    static constexpr double kDefaultInterfaceSize = 11;

    /// The process-wide instance every reading font follows; starts at the default size.
    static DesktopTypography &shared();

    /// Starts from a stored preference value (see `storedInterfaceSize`).
    explicit DesktopTypography(const QVariant &stored = {}, QObject *parent = nullptr);

    /// 11 when not finite; otherwise rounded (halves away from zero) and kept within 11…16.
    static double normalizedInterfaceSize(double size);
    /// The size a stored preference value gives: 11 when it is missing or not a number, else
    /// the number normalised. Numbers read back from an INI file as text count as numbers.
    static double storedInterfaceSize(const QVariant &stored);

    double interfaceSize() const { return m_interfaceSize; }
    /// Stores `size` normalised; emits only when that changes the value.
    void setInterfaceSize(double size);

signals:
    void interfaceSizeChanged(double interfaceSize);

private:
    double m_interfaceSize = kDefaultInterfaceSize;
};

} // namespace BrivaneUI
