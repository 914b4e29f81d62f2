#include "CViriVedozaApp.h"

#include <malloc.h>

int main(int argc, char** argv)
{
    // Display buffers of a few tens of megabytes are made and freed on every window/level step: keep them in the
    // heap rather than returning them to the system, so a repaint does not fault its pages in afresh.
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
    CViriVedozaApp app(argc, argv);
    if (!app.InitInstance()) {
        app.ExitInstance();
        return 0;
    }
    const int rc = app.exec();
    app.ExitInstance();
    return rc;
}
