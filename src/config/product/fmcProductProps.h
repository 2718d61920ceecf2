#pragma once
// The device properties panel ("Device Properties"): a two-column property
// grid with one value per object index, and the question whether changed
// properties are to be saved. The product view gives it every device it
// shows, though the panel sits on none of its pages.
#include <QStringList>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "actions/umcActionConsts.h"
#include "devkit/cvk.h"

class QSplitter;
class QTableWidget;
class TfmHelp;
class TmcProductProp;

// Getter and setter of a property: the property, the device, the object
// index and the value (delivered by the getter, received by the setter).
using TmcPropGetter = std::function<void(TmcProductProp& Prop, IcvProduct* Product, int Index, int& Value)>;
using TmcPropSetter = std::function<void(TmcProductProp& Prop, IcvProduct* Product, int Index, int Value)>;

class TmcProductProp {
public:
    static constexpr int SlotCount = 32;

    TmcProductProp(IcvProduct* Product, QString Caption, TObjectType ObjType, QStringList DispValues,
                   TmcPropGetter Getter, TmcPropSetter Setter);

    const QString& FCaption() const { return FCaption_; }
    TObjectType FObjType() const { return FObjType_; }
    const QStringList& FDispValues() const { return FDispValues_; }
    // A plain integer property has no display texts.
    bool IsInteger() const { return FDispValues_.isEmpty(); }

    // The slot's value, read through the getter the first time.
    int GetValue(int Index);
    // Stores V, marking the slot modified when it was not loaded or V differs.
    void SetValue(int Index, int V);
    // The value as text: decimal for a plain integer, else its display text
    // ("" for a position outside the list).
    QString GetDispValue(int Index);
    // Stores a text: a plain integer converts it (throwing a conversion error
    // for a text that is no number), a list stores its position (-1 if absent).
    void SetDispValue(int Index, const QString& Text);

    bool AnyModified() const;
    bool Modified(int Index) const;
    bool Loaded(int Index) const;
    // Writes every modified slot through the setter (while the device is
    // valid), then clears the slot's modified and loaded flags.
    void SaveChanges();

private:
    struct TSlot {
        int Value = 0;
        bool Loaded = false;
        bool Modified = false;
    };
    TSlot& Slot(int Index);
    const TSlot& Slot(int Index) const;

    IcvProduct* FProduct;
    QString FCaption_;
    TObjectType FObjType_;
    QStringList FDispValues_;
    TmcPropGetter FGetter;
    TmcPropSetter FSetter;
    std::array<TSlot, SlotCount> FSlots{};
};

class TmcProductProps {
public:
    IcvProduct* Product() const { return FProduct.get(); }
    void SetProduct(IcvProduct* Product) { FProduct = tvxcom::ComPtr<IcvProduct>(Product); }
    int Count() const { return int(FProps.size()); }
    TmcProductProp* Item(int Index) const { return FProps[size_t(Index)].get(); }
    void Clear() { FProps.clear(); }
    TmcProductProp* Add(QString Caption, TObjectType ObjType, QStringList DispValues, TmcPropGetter Getter,
                        TmcPropSetter Setter);
    bool AnyModified() const;
    void SaveChanges();

private:
    tvxcom::ComPtr<IcvProduct> FProduct;
    std::vector<std::unique_ptr<TmcProductProp>> FProps;
};

class TfmProductProps : public QWidget {
    Q_OBJECT
public:
    explicit TfmProductProps(QWidget* Parent = nullptr);
    ~TfmProductProps() override;

    // Remembers the device (none for one in bootloader mode), rebuilds the
    // property list and shows the general properties.
    void SetProduct(IcvProduct* Product);
    IcvProduct* Product() const { return FProps.Product(); }
    void LoadProductProperties();
    void ShowProperties(TObjectType AObj, int AIdx);
    void UpdatePropGrid();
    // False when the user cancels; Yes saves first.
    bool ConfirmDiscardProperties();
    void SaveProperties();

    TmcProductProps& Props() { return FProps; }
    TObjectType CurrentObject() const { return FCurObj; }
    int CurrentIndex() const { return FCurIdx; }
    // The property shown in a grid row, or none.
    TmcProductProp* RowProperty(int Row) const;
    // Stores an edited cell text into the row's property (the grid's edit-done handler).
    void grPropsEditCellDone(int Row, const QString& Text);

    QWidget* pnTop;
    QTableWidget* grProps;
    QSplitter* Splitter1;
    TfmHelp* FHelp;

private:
    void ClearGrid();
    int ValueIndex() const { return FCurIdx < 0 ? 0 : FCurIdx; }

    TmcProductProps FProps;
    TObjectType FCurObj = ot_none;
    int FCurIdx = -1;
};
