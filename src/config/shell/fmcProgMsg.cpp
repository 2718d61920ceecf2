/*
 * Builds the progress window in code: a sunken panel holding a centred, wrapping label above a 0
 * to 100 bar without text, in a fixed 181 by 73 window centred on the primary screen. The caption
 * and text setters change only what is shown; Step and Idle also process pending events, so a long
 * wait in the caller keeps the window painted.
 */
#include "shell/fmcProgMsg.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QVBoxLayout>

TfrmQtProgMsg::TfrmQtProgMsg(QWidget* Parent)
    : QDialog(Parent, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)
{
    setObjectName(QStringLiteral("frmProgMsg"));
    setWindowTitle(QStringLiteral("Progress..."));
    setFixedSize(181, 73);

    auto* Outer = new QVBoxLayout(this);
    Outer->setContentsMargins(4, 4, 4, 4);
    auto* Bevel = new QFrame(this);
    Bevel->setObjectName(QStringLiteral("Bevel1"));
    Bevel->setFrameShape(QFrame::Panel);
    Bevel->setFrameShadow(QFrame::Sunken);
    Outer->addWidget(Bevel);

    auto* Layout = new QVBoxLayout(Bevel);
    Layout->setContentsMargins(6, 4, 6, 6);
    lblMessage = new QLabel(Bevel);
    lblMessage->setObjectName(QStringLiteral("lblMessage"));
    lblMessage->setAlignment(Qt::AlignCenter);
    lblMessage->setWordWrap(true);
    Layout->addWidget(lblMessage, 1);
    pbProgress = new QProgressBar(Bevel);
    pbProgress->setObjectName(QStringLiteral("pbProgress"));
    pbProgress->setRange(0, 100);
    pbProgress->setValue(0);
    pbProgress->setTextVisible(false);
    pbProgress->setFixedHeight(14);
    Layout->addWidget(pbProgress);

    // rect() already has the fixed size here, so the window's centre lands on the centre of the
    // available area; without a primary screen it stays where it is.
    if (QScreen* Screen = QGuiApplication::primaryScreen())
        move(Screen->availableGeometry().center() - rect().center());
}

void TfrmQtProgMsg::UpdateCaption(const std::string& Text)
{
    setWindowTitle(QString::fromStdString(Text));
}

void TfrmQtProgMsg::UpdateText(const std::string& Text)
{
    lblMessage->setText(QString::fromStdString(Text));
}

void TfrmQtProgMsg::Idle()
{
    QApplication::processEvents();
}

void TfrmQtProgMsg::Step()
{
    int Next = pbProgress->value() + StepSize;
    // The bar wraps instead of stopping: from 100, the next step gives 101, above the maximum, so
    // it starts again at 0.
    if (Next > pbProgress->maximum()) Next = pbProgress->minimum();
    pbProgress->setValue(Next);
    QApplication::processEvents();
}
