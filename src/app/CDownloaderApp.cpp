#include "app/CDownloaderApp.h"

CDownloaderApp& theApp()
{
    static CDownloaderApp app;
    return app;
}
