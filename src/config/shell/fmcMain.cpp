/*
 * A plain titled widget whose close event accepts the close and ends the event loop with code 0.
 */
#include "shell/fmcMain.h"

#include <QCloseEvent>
#include <QCoreApplication>

TfmMain::TfmMain(QWidget* Parent) : QWidget(Parent)
{
    setObjectName(QStringLiteral("fmMain"));
    setWindowTitle(QStringLiteral("Tarnvox"));
}

void TfmMain::closeEvent(QCloseEvent* Event)
{
    Event->accept();
    QCoreApplication::exit(0);
}
