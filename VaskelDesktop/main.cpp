#include "App/VaskelDesktopApp.h"
#include "Terminal/TerminalPageWebView.h"
#include "Terminal/TerminalSurfaceHost.h"

#include <QCoreApplication>

#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
// Chromium inside Qt WebEngine frees some objects through a base of another size; a sanitized
// build would stop at the first terminal page. ASAN_OPTIONS, read after this, still decides.
extern "C" const char *__asan_default_options()
{
    return "new_delete_type_mismatch=0";
}
#endif

int main(int argc, char **argv)
{
    // The terminal page's web engine wants shared GL contexts before the application exists,
    // and refuses to start as root unless its sandbox is off.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    if (::geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    VaskelDesktop::installTerminalPageFactory();
    VaskelDesktop::installLiveTerminalSurfaces();
    VaskelDesktop::VaskelDesktopApp app(argc, argv);
    return app.exec();
}
