#include "App/VaskelDesktopApp.h"

int main(int argc, char **argv)
{
    VaskelDesktop::VaskelDesktopApp app(argc, argv);
    return app.exec();
}
