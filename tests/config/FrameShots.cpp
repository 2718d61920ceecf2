// Saves a PNG of every product frame for review: the frame as the user sees
// it, a copy with every hot spot outlined, so misplaced parts show, and one
// with a hot spot selected and one pressed.
//   frame_shots OUTPUT_FOLDER
#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>

#include "product/fmcSorrelBL.h"
#include "product/umcProducts.h"

int main(int argc, char** argv)
{
    QApplication App(argc, argv);
    const QString Folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("frame-shots");
    QDir().mkpath(Folder);

    QSet<const QMetaObject*> Done;
    for (const TmcFrameMapRow& Row : FrameMap()) {
        if (Done.contains(Row.FrameClass)) continue;
        Done.insert(Row.FrameClass);
        TmcHIDProductFrame* Frame = GetProductFrame(Row.ProductID);
        if (auto* Bootloader = qobject_cast<TfmSorrelBL*>(Frame)) Bootloader->SetBlinking(false);
        Frame->show();
        QApplication::processEvents();

        const QString Name = QString::fromLatin1(Row.FrameClass->className());
        QPixmap Shot = Frame->grab();
        Shot.save(QDir(Folder).filePath(Name + QStringLiteral(".png")));

        QPainter Painter(&Shot);
        Painter.setRenderHint(QPainter::Antialiasing);
        const THotSpotImage* Image = Frame->Picture();
        const QPoint Origin = Image->mapTo(Frame, QPoint(0, 0));
        for (int I = 0; I < Image->HotSpotCount(); ++I) {
            const THotSpot* HotSpot = Image->HotSpot(I);
            const QRect R = HotSpot->Rect().translated(Origin);
            Painter.setPen(QPen(QColor(0, 160, 255), 1));
            Painter.setBrush(QColor(0, 160, 255, 50));
            if (HotSpot->Shape() == THotSpotShape::Ellipse)
                Painter.drawEllipse(R);
            else
                Painter.drawRect(R);
            Painter.setPen(QColor(200, 0, 120));
            QFont Font = Painter.font();
            Font.setPixelSize(9);
            Painter.setFont(Font);
            Painter.drawText(R.topLeft() + QPoint(1, -2), HotSpot->Name());
        }
        Painter.end();
        Shot.save(QDir(Folder).filePath(Name + QStringLiteral("-hotspots.png")));

        // The highlight colours: the first hot spot selected, the second pressed.
        if (Image->HotSpotCount() >= 2) {
            Image->HotSpot(0)->SetSelected(true);
            Image->HotSpot(1)->SetDown(true);
            Frame->grab().save(QDir(Folder).filePath(Name + QStringLiteral("-selected.png")));
            Image->HotSpot(0)->SetSelected(false);
            Image->HotSpot(1)->SetDown(false);
        }
        Frame->hide();
        std::printf("%s\n", qPrintable(Name));
    }
    DestroyProductFrames();
    return 0;
}
