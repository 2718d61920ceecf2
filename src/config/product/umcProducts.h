#pragma once
// The frame map: which picture frame shows a device of a given USB product
// ID. The IDs in it are also the devices the settings window supports.
#include <QMetaObject>
#include <QPointer>

#include <cstdint>
#include <span>

#include "product/umcHIDProductFrame.h"

// A frame class; its frames are made with newInstance(), which every frame
// class offers through an invokable constructor.
using TmcHIDProductFrameClass = const QMetaObject*;

struct TmcFrameMapRow {
    uint16_t ProductID;
    TmcHIDProductFrameClass FrameClass;
    // This row's frame, made on first use; every row has its own.
    QPointer<TmcHIDProductFrame> Frame;
};

// Every row, in search order.
std::span<const TmcFrameMapRow> FrameMap();

bool IsSupportedProduct(int ProductID);
// The first row with this product ID, or none.
TmcFrameMapRow* FindFrameMap(int ProductID);
TmcHIDProductFrameClass GetProductFrameClass(int ProductID);
// The row's frame, created with no parent on first use; none for an unknown ID.
TmcHIDProductFrame* GetProductFrame(int ProductID);
// Frees every row's frame. Also runs when the application object goes away.
void DestroyProductFrames();
