/*
 * Base for the device picture frames. A margin-free layout holds one hotspot image built from a
 * definition list, and subclasses map clicks to an object type and index with SelectByName. Every
 * selection goes through ObjectSelect to the OnObjectSelect callback. GetHotSpot is the per-model
 * hook behind simulated button clicks.
 */
#include "product/umcHIDProductFrame.h"

#include <QVBoxLayout>

// The pictures live in this static library; registering them from here makes
// the linker keep them for every program that uses a frame.
static void InitPictures()
{
    // The lambda runs once per process, so the resource is registered only on the first call.
    static const bool Done = [] {
        Q_INIT_RESOURCE(pictures);
        return true;
    }();
    (void)Done;
}

QString PicturePath(const char* Model)
{
    InitPictures();
    // For example, "Tabor" gives ":/pictures/Tabor.svg".
    return QStringLiteral(":/pictures/%1.svg").arg(QLatin1String(Model));
}

TmcHIDProductFrame::TmcHIDProductFrame(QWidget* Parent) : QWidget(Parent, Qt::FramelessWindowHint)
{
    auto* Layout = new QVBoxLayout(this);
    Layout->setContentsMargins(0, 0, 0, 0);
    Layout->setSpacing(0);
}

THotSpotImage* TmcHIDProductFrame::CreatePicture(const QString& ObjectName, const QString& PictureFile,
                                                 const QSize& Size,
                                                 std::initializer_list<TmcHotSpotDef> HotSpots)
{
    auto* Image = new THotSpotImage(this);
    Image->setObjectName(ObjectName);
    Image->SetPicture(PictureFile, Size);
    for (const TmcHotSpotDef& Def : HotSpots) {
        Image->AddHotSpot(QString::fromUtf8(Def.Name), Def.ID, QString::fromUtf8(Def.Hint),
                          QRect(Def.X, Def.Y, Def.Width, Def.Height), Def.Shape);
    }
    layout()->addWidget(Image);
    resize(Size);
    return Image;
}

THotSpotImage* TmcHIDProductFrame::Picture() const
{
    // Only a direct child counts; with no picture the result is null.
    return findChild<THotSpotImage*>(QString(), Qt::FindDirectChildrenOnly);
}

void TmcHIDProductFrame::SetHotspotsEnabled(bool Value)
{
    FHotspotsEnabled = Value;
    for (THotSpotImage* Image : findChildren<THotSpotImage*>(QString(), Qt::FindDirectChildrenOnly))
        Image->setEnabled(Value);
}

// With no hotspot for any index, SimulateButtonClick does nothing on a frame that keeps this.
THotSpot* TmcHIDProductFrame::GetHotSpot(int) const
{
    return nullptr;
}

THotSpot* TmcHIDProductFrame::ButtonHotSpot(int Id) const
{
    const THotSpotImage* Image = Picture();
    if (!Image || Id < 0) return nullptr;
    // Id is zero-based, so Id 2 looks for "button3".
    return Image->FindHotSpot(QStringLiteral("button%1").arg(Id + 1));
}

void TmcHIDProductFrame::ObjectSelect(TObjectType AObj, int AIdx, THotSpot* HotSpot)
{
    if (!OnObjectSelect || !FHotspotsEnabled) return;
    OnObjectSelect(this, AObj, AIdx, HotSpot && HotSpot->Selected(), HotSpot ? HotSpot->Hint() : QString());
}

void TmcHIDProductFrame::SimulateButtonClick(int BtnNo)
{
    // First, the button hotspots for indexes 0 to 63 are released and deselected, and each
    // deselection is reported. A negative BtnNo only clears them.
    for (int Index = 0; Index < 64; ++Index) {
        THotSpot* HotSpot = GetHotSpot(Index);
        if (!HotSpot) continue;
        if (HotSpot->Down()) HotSpot->SetDown(false);
        if (HotSpot->Selected()) {
            HotSpot->SetSelected(false);
            ObjectSelect(ot_Button, Index, HotSpot);
        }
    }
    if (BtnNo < 0) return;
    if (THotSpot* HotSpot = GetHotSpot(BtnNo)) {
        HotSpot->SetSelected(true);
        ObjectSelect(ot_Button, BtnNo, HotSpot);
    }
}

void TmcHIDProductFrame::SelectByName(THotSpot* HotSpot, std::span<const TmcHotSpotWord> Words,
                                      TmcHotSpotIndex Index)
{
    if (!HotSpot) return;
    TObjectType Type = ot_none;
    // With IDMinus1, a hotspot of ID 3 gets index 2. The index is kept for a deselection, which is
    // reported with ot_none.
    int ObjectIndex = Index == TmcHotSpotIndex::IDMinus1 ? HotSpot->ID() - 1 : HotSpot->ID();
    if (HotSpot->Selected()) {
        const QString Name = HotSpot->Name().toLower();
        bool Found = false;
        for (const TmcHotSpotWord& Word : Words) {
            if (Name.contains(QLatin1String(Word.Word))) {
                Type = Word.ObjectType;
                Found = true;
                break;
            }
        }
        // A selected hotspot whose name holds none of the words is reported as ot_none with index
        // -1.
        if (!Found) ObjectIndex = -1;
    }
    ObjectSelect(Type, ObjectIndex, HotSpot);
}
