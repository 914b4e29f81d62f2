#include "app/CViriVedozaApp.h"

int main(int argc, char** argv)
{
    CViriVedozaApp app(argc, argv);
    if (!app.InitInstance())
        return 0;
    return app.exec();
}
