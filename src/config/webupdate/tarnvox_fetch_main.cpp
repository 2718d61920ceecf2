// tarnvox-fetch: one transfer of the online update, in a process of its own
// (UpdateFetchHelper.h).
#include <QCoreApplication>

#include "UpdateFetchHelper.h"

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    return RunFetchHelper(QCoreApplication::arguments().mid(1));
}
