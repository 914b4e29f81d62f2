// Makes the prepared data folder that the program's first start copies in place of running mariadb-install-db:
//   tz-localdb-template <folder>
// A build or install step runs it next to the program. Whatever stops it (no database server installed here) fails
// no build: the first start then makes the folder itself.
#include "LocalDbServer.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: tz-localdb-template <folder>\n");
        return 2;
    }
    QString error;
    if (!PrepareLocalDbTemplate(QString::fromLocal8Bit(argv[1]), &error))
        std::fprintf(stderr, "tz-localdb-template: %s; the first start will make the folder\n", qPrintable(error));
    return 0;
}
