/*
 * Maps USB product IDs to the frame classes that picture each device, and keeps at most one frame
 * per row, made on first request. Every lookup goes through FindFrameMap, which scans the rows in
 * table order and stops at the first match, so IsSupportedProduct, GetProductFrameClass and
 * GetProductFrame all answer from the same row. GetProductFrame builds a row's frame from its
 * class's meta-object and, on its first build, registers DestroyProductFrames to run when the
 * application object is destroyed. DestroyProductFrames deletes every frame and clears the
 * pointers, so a later GetProductFrame builds a fresh one. Several rows share a frame class, but
 * each row holds a frame of its own.
 */
#include "product/umcProducts.h"

#include <QCoreApplication>

#include <array>
#include <stdexcept>
#include <string>

#include "product/fmcBracer.h"
#include "product/fmcCircletMono.h"
#include "product/fmcCircletStereo.h"
#include "product/fmcCorvel7GBL.h"
#include "product/fmcLattice4m.h"
#include "product/fmcLink7G.h"
#include "product/fmcPalmer.h"
#include "product/fmcQuarto.h"
#include "product/fmcSorrel.h"
#include "product/fmcSorrelBL.h"
#include "product/fmcTabor.h"
#include "product/fmcTaborPro.h"
#include "product/fmcTreadle.h"

namespace {

// Gives the meta-object of a frame class, so each table row names its class in one short call; a
// class without staticMetaObject fails to compile here.
template <class T> constexpr TmcHIDProductFrameClass Class()
{
    return &T::staticMetaObject;
}

// The table is a function-local static, built on first call and shared by every function below.
// Its size must equal the number of rows listed (33 here): a shorter list would leave
// value-initialised rows with product ID 0 and a null class at the end.
std::array<TmcFrameMapRow, 33>& Rows()
{
    static std::array<TmcFrameMapRow, 33> Map{{
        {0x7903, Class<TfmCircletStereo>(), {}}, {0x7901, Class<TfmCircletMono>(), {}},
        {0x7805, Class<TfmQuarto>(), {}},        {0x7803, Class<TfmQuarto>(), {}},
        {0x7801, Class<TfmTabor>(), {}},         {0x7203, Class<TfmTabor>(), {}},
        {0x7205, Class<TfmTabor>(), {}},         {0x7206, Class<TfmTabor>(), {}},
        {0x7207, Class<TfmTabor>(), {}},         {0x7209, Class<TfmTabor>(), {}},
        {0x7211, Class<TfmTabor>(), {}},         {0x7213, Class<TfmTabor>(), {}},
        {0x7215, Class<TfmTabor>(), {}},         {0x7217, Class<TfmTabor>(), {}},
        {0x7701, Class<TfmPalmer>(), {}},        {0x7653, Class<TfmLink7G>(), {}},
        {0x7651, Class<TfmLink7G>(), {}},        {0x7605, Class<TfmLink7G>(), {}},
        {0x7603, Class<TfmLink7G>(), {}},        {0x7601, Class<TfmLink7G>(), {}},
        {0x7501, Class<TfmLattice4m>(), {}},     {0x7503, Class<TfmLattice4m>(), {}},
        {0x7401, Class<TfmBracer>(), {}},        {0x7301, Class<TfmTreadle>(), {}},
        {0x7201, Class<TfmTaborPro>(), {}},      {0x7101, Class<TfmSorrel>(), {}},
        {0x7103, Class<TfmSorrel>(), {}},        {0x7105, Class<TfmSorrel>(), {}},
        {0x7107, Class<TfmSorrel>(), {}},        {0x7109, Class<TfmSorrel>(), {}},
        {0x7111, Class<TfmSorrel>(), {}},        {0x7102, Class<TfmSorrelBL>(), {}},
        {0x7002, Class<TfmCorvel7GBL>(), {}},
    }};
    return Map;
}

} // namespace

// A read-only view over the same static rows that FindFrameMap searches, in the same order.
std::span<const TmcFrameMapRow> FrameMap()
{
    return Rows();
}

bool IsSupportedProduct(int ProductID)
{
    return FindFrameMap(ProductID) != nullptr;
}

TmcFrameMapRow* FindFrameMap(int ProductID)
{
    // Linear search in table order: if an ID were listed twice, only its first row could ever be
    // found or get a frame.
    for (TmcFrameMapRow& Row : Rows())
        if (Row.ProductID == ProductID) return &Row;
    return nullptr;
}

TmcHIDProductFrameClass GetProductFrameClass(int ProductID)
{
    const TmcFrameMapRow* Row = FindFrameMap(ProductID);
    // Null for an ID that has no row.
    return Row ? Row->FrameClass : nullptr;
}

TmcHIDProductFrame* GetProductFrame(int ProductID)
{
    TmcFrameMapRow* Row = FindFrameMap(ProductID);
    if (!Row) return nullptr;
    // Frame is a QPointer, so it also reads null once the frame has been deleted elsewhere; a new
    // frame is then built for the row.
    if (!Row->Frame) {
        // Frames are widgets: they must be gone before the application
        // object is, so free them with it at the latest.
        static const bool Registered = [] {
            qAddPostRoutine(DestroyProductFrames);
            return true;
        }();
        (void)Registered;
        // newInstance returns null when the class offers no invokable constructor that fits an
        // empty argument list; the cast below then fails too, and the exception names the class.
        QObject* Object = Row->FrameClass->newInstance();
        Row->Frame = qobject_cast<TmcHIDProductFrame*>(Object);
        if (!Row->Frame) {
            delete Object;
            throw std::logic_error(std::string("frame map: cannot create a frame of class ") +
                                   Row->FrameClass->className());
        }
    }
    return Row->Frame;
}

void DestroyProductFrames()
{
    for (TmcFrameMapRow& Row : Rows()) {
        // data() is null for a frame that was never made or is already gone; deleting null does
        // nothing.
        delete Row.Frame.data();
        Row.Frame = nullptr;
    }
}
