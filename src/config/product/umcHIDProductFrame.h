#pragma once
// Base of the per-model picture frames: a borderless form holding one
// picture with hot spots that stand for the device's parts.
#include <QString>
#include <QWidget>

#include <functional>
#include <initializer_list>
#include <span>

#include "product/HotSpotImage.h"
#include "actions/umcActionConsts.h"

class TmcHIDProductFrame;

// Sender, object type and index of the part, its selected state and hint.
using TmcHIDObjectSelectEvent = std::function<void(TmcHIDProductFrame* Sender, TObjectType AObjectType,
                                                   int AObjectIndex, bool Selected, const QString& Hint)>;

// One hot spot of a frame's picture, in picture pixels.
struct TmcHotSpotDef {
    const char* Name;
    int ID;
    const char* Hint;
    int X, Y, Width, Height;
    THotSpotShape Shape = THotSpotShape::Rectangle;
};

// A word looked for in a hot spot's lower-case name and the part it means.
struct TmcHotSpotWord {
    const char* Word;
    TObjectType ObjectType;
};

enum class TmcHotSpotIndex { ID, IDMinus1 };

// The word orders the frames test hot spot names with.
inline constexpr TmcHotSpotWord UsbButtonLedMic[] = {
    {"usb", ot_System}, {"button", ot_Button}, {"led", ot_LED}, {"mic", ot_Mic}};
inline constexpr TmcHotSpotWord InitButtonLedMic[] = {
    {"init", ot_System}, {"button", ot_Button}, {"led", ot_LED}, {"mic", ot_Mic}};
inline constexpr TmcHotSpotWord ButtonInitLedMic[] = {
    {"button", ot_Button}, {"init", ot_System}, {"led", ot_LED}, {"mic", ot_Mic}};
inline constexpr TmcHotSpotWord UsbButtonLed[] = {{"usb", ot_System}, {"button", ot_Button}, {"led", ot_LED}};
inline constexpr TmcHotSpotWord InitLedMic[] = {{"init", ot_System}, {"led", ot_LED}, {"mic", ot_Mic}};

class TmcHIDProductFrame : public QWidget {
    Q_OBJECT
public:
    explicit TmcHIDProductFrame(QWidget* Parent = nullptr);

    TmcHIDObjectSelectEvent OnObjectSelect;

    bool HotspotsEnabled() const { return FHotspotsEnabled; }
    // Enables or disables every picture among the frame's direct children.
    void SetHotspotsEnabled(bool Value);

    // The hot spot that stands for button index Id; none here.
    virtual THotSpot* GetHotSpot(int Id) const;

    // Reports the hot spot's selected state and hint to OnObjectSelect,
    // only while hot spots are enabled.
    void ObjectSelect(TObjectType AObj, int AIdx, THotSpot* HotSpot);

    // A physical button was pressed: unselect every button hot spot, then
    // select the one for BtnNo, if any.
    void SimulateButtonClick(int BtnNo);

    // The frame's picture (the first picture among its direct children).
    THotSpotImage* Picture() const;

protected:
    // Creates the picture component filling the frame and sizes the frame to it.
    THotSpotImage* CreatePicture(const QString& ObjectName, const QString& PictureFile, const QSize& Size,
                                 std::initializer_list<TmcHotSpotDef> HotSpots);

    // The hot spot named "button" followed by Id + 1.
    THotSpot* ButtonHotSpot(int Id) const;

    // Reports a click: ot_none when the click unselected the hot spot,
    // else the type of the first word the name contains.
    void SelectByName(THotSpot* HotSpot, std::span<const TmcHotSpotWord> Words, TmcHotSpotIndex Index);

private:
    bool FHotspotsEnabled = true;
};

// Resource path of a model picture, e.g. PicturePath("Tabor").
QString PicturePath(const char* Model);
