#pragma once

#include <QString>

class QWidget;

namespace VaskelDesktop {

class MyMacsStore;

class LocalServersFeatureFlag;
class SurfaceEnvironment;

/// What a page of the main window is built with.
struct SurfacePageContext
{
    SurfaceEnvironment *environment = nullptr;
    LocalServersFeatureFlag *flag = nullptr;
};

/// The page of each surface id, built afresh at each selection; an empty widget for ids
/// without a page, and for the local servers page while its flag is off.
QWidget *makeSurfacePage(const QString &surface, const SurfacePageContext &context);

/// The terminal viewer's layer: built once per window and kept behind every other page; its
/// header's machine switcher offers `machinePickerStore`'s machines.
QWidget *makeTerminalViewerLayer(MyMacsStore *machinePickerStore = nullptr);

} // namespace VaskelDesktop
