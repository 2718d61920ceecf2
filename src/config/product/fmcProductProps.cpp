/*
 * Holds editable device properties and the grid that edits them. Each TmcProductProp keeps
 * SlotCount cached integer slots, read lazily through its getter and written back through its
 * setter on SaveChanges. A list property stores an index into its display values; an integer
 * property stores the number itself. TmcProductProps owns the properties for one device.
 * TfmProductProps rebuilds that list for each device, shows the rows whose object type matches the
 * current selection, keeps each row's property pointer in its caption cell, and takes finished
 * edits from the delegate through grPropsEditCellDone.
 */
#include "product/fmcProductProps.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QVBoxLayout>

#include <stdexcept>

#include "settings/TcvManager.h"
#include "help/fmcHelp.h"
#include "product/fmcProductDetails.h"
#include "shell/umcApplication.h"
#include "shell/umcMessages.h"

// ---------------------------------------------------------------- one property

TmcProductProp::TmcProductProp(IcvProduct* Product, QString Caption, TObjectType ObjType,
                               QStringList DispValues, TmcPropGetter Getter, TmcPropSetter Setter)
    : FProduct(Product), FCaption_(std::move(Caption)), FObjType_(ObjType),
      FDispValues_(std::move(DispValues)), FGetter(std::move(Getter)), FSetter(std::move(Setter))
{
}

TmcProductProp::TSlot& TmcProductProp::Slot(int Index)
{
    // Indices outside 0 to SlotCount-1 throw, naming the caption and index, rather than reading
    // past the array.
    if (Index < 0 || Index >= SlotCount)
        throw std::out_of_range("Property \"" + FCaption_.toStdString() +
                                "\" has no value for object index " + std::to_string(Index));
    return FSlots[size_t(Index)];
}

const TmcProductProp::TSlot& TmcProductProp::Slot(int Index) const
{
    // Reuses the checked lookup so both overloads throw alike.
    return const_cast<TmcProductProp*>(this)->Slot(Index);
}

int TmcProductProp::GetValue(int Index)
{
    TSlot& S = Slot(Index);
    if (!S.Loaded) {
        int Value = 0;
        // With no getter or an invalid device, the slot caches 0; the cache stands until
        // SaveChanges marks the slot unloaded.
        if (FGetter && cv::IsValid(FProduct)) FGetter(*this, FProduct, Index, Value);
        S.Value = Value;
        S.Loaded = true;
    }
    return S.Value;
}

void TmcProductProp::SetValue(int Index, int V)
{
    TSlot& S = Slot(Index);
    // On an unread slot, any set value counts as a change, even one equal to the device's; on a
    // loaded slot, only a different value does. Example: loaded 1, setting 1 leaves it clean, 2
    // marks it, and setting 1 back stays marked.
    if (!S.Loaded || S.Value != V) S.Modified = true;
    S.Value = V;
    S.Loaded = true;
}

QString TmcProductProp::GetDispValue(int Index)
{
    const int Value = GetValue(Index);
    if (IsInteger()) return QString::number(Value);
    // A list index outside the values, such as -1, shows as empty text.
    if (Value < 0 || Value >= FDispValues_.size()) return QString();
    return FDispValues_[Value];
}

void TmcProductProp::SetDispValue(int Index, const QString& Text)
{
    int Value;
    if (IsInteger()) {
        bool Ok = false;
        // Spaces are trimmed, so " 12 " reads as 12; other non-numeric text throws before the slot
        // changes.
        Value = Text.trimmed().toInt(&Ok);
        if (!Ok) throw std::invalid_argument("'" + Text.toStdString() + "' is not a valid integer value");
    } else {
        // Text not among the values gives -1, which is stored; GetDispValue then shows it as
        // empty.
        Value = int(FDispValues_.indexOf(Text));
    }
    SetValue(Index, Value);
}

bool TmcProductProp::Modified(int Index) const
{
    return Slot(Index).Modified;
}

bool TmcProductProp::Loaded(int Index) const
{
    return Slot(Index).Loaded;
}

bool TmcProductProp::AnyModified() const
{
    for (const TSlot& S : FSlots)
        if (S.Modified) return true;
    return false;
}

void TmcProductProp::SaveChanges()
{
    // Each modified slot goes through the setter, then is marked unloaded so the next read fetches
    // the device's value again. With no setter or an invalid device, the edit is dropped just the
    // same.
    for (int I = 0; I < SlotCount; ++I) {
        TSlot& S = FSlots[size_t(I)];
        if (!S.Modified) continue;
        if (FSetter && cv::IsValid(FProduct)) FSetter(*this, FProduct, I, S.Value);
        S.Modified = false;
        S.Loaded = false;
    }
}

// ---------------------------------------------------------------- the list

TmcProductProp* TmcProductProps::Add(QString Caption, TObjectType ObjType, QStringList DispValues,
                                     TmcPropGetter Getter, TmcPropSetter Setter)
{
    // The list owns each property, and each is bound to the device held when it is added.
    FProps.push_back(std::make_unique<TmcProductProp>(FProduct.get(), std::move(Caption), ObjType,
                                                      std::move(DispValues), std::move(Getter),
                                                      std::move(Setter)));
    return FProps.back().get();
}

bool TmcProductProps::AnyModified() const
{
    // True once any slot of any property is modified.
    for (const auto& P : FProps)
        if (P->AnyModified()) return true;
    return false;
}

void TmcProductProps::SaveChanges()
{
    for (const auto& P : FProps)
        P->SaveChanges();
}

// ---------------------------------------------------------------- the grid's editors

namespace {

// Reads every slot as 0.
void DeliverZero(TmcProductProp&, IcvProduct*, int, int& Value)
{
    Value = 0;
}

// Reads each slot as its own index: slot 2 reads 2, shown as "Option2".
void DeliverIndex(TmcProductProp&, IcvProduct*, int Index, int& Value)
{
    Value = Index;
}

// Discards every saved value, so SaveChanges only resets the slots.
void WriteNothing(TmcProductProp&, IcvProduct*, int, int) {}

// A number cell edits as text; a list cell as a drop-down that allows only
// its items.
class TPropEditorDelegate : public QStyledItemDelegate {
public:
    // Parented to the form, so it is freed with it.
    explicit TPropEditorDelegate(TfmProductProps* Form) : QStyledItemDelegate(Form), FForm(Form) {}

    QWidget* createEditor(QWidget* Parent, const QStyleOptionViewItem&,
                          const QModelIndex& Index) const override
    {
        TmcProductProp* Prop = FForm->RowProperty(Index.row());
        // A row with no property, such as the single blank row of an empty grid, gets no editor.
        if (!Prop) return nullptr;
        if (Prop->IsInteger()) {
            auto* Edit = new QLineEdit(Parent);
            Edit->setObjectName(QStringLiteral("edNumber"));
            return Edit;
        }
        auto* List = new QComboBox(Parent);
        List->setObjectName(QStringLiteral("cbValues"));
        // Not editable, so the user can pick only one of the listed values.
        List->setEditable(false);
        List->addItems(Prop->FDispValues());
        return List;
    }

    void setEditorData(QWidget* Editor, const QModelIndex& Index) const override
    {
        const QString Text = Index.data(Qt::EditRole).toString();
        // The cell's current text chooses the item; text not in the list leaves no item chosen.
        if (auto* List = qobject_cast<QComboBox*>(Editor))
            List->setCurrentIndex(List->findText(Text));
        else if (auto* Edit = qobject_cast<QLineEdit*>(Editor))
            Edit->setText(Text);
    }

    // The model is left alone: the form stores the value and rewrites the cell itself.
    void setModelData(QWidget* Editor, QAbstractItemModel*, const QModelIndex& Index) const override
    {
        QString Text;
        if (auto* List = qobject_cast<QComboBox*>(Editor))
            Text = List->currentText();
        else if (auto* Edit = qobject_cast<QLineEdit*>(Editor))
            Text = Edit->text();
        // Errors are the application's to show; they must not unwind through
        // the view's editing code.
        try {
            FForm->grPropsEditCellDone(Index.row(), Text);
        } catch (const std::exception& E) {
            TTarnvoxApplication::HandleException(QString::fromUtf8(E.what()));
        }
    }

private:
    TfmProductProps* FForm;
};

} // namespace

// ---------------------------------------------------------------- the panel

TfmProductProps::TfmProductProps(QWidget* Parent) : QWidget(Parent)
{
    setObjectName(QStringLiteral("fmProductProps"));
    setWindowTitle(QStringLiteral("Device Properties"));

    const TGridPage Page = BuildGridPage(this, QStringLiteral("grProps"), 160, 185);
    Splitter1 = Page.Splitter;
    pnTop = Page.Top;
    grProps = Page.Grid;
    FHelp = Page.Help;
    // Editing starts on a double click, a click on the selected cell, the edit key or any typed
    // key.
    grProps->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked |
                             QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    // Only value cells get this editor; caption cells are made read-only when filled.
    grProps->setItemDelegateForColumn(1, new TPropEditorDelegate(this));

    ClearGrid();
}

TfmProductProps::~TfmProductProps() = default;

void TfmProductProps::ClearGrid()
{
    grProps->clearContents();
    grProps->setRowCount(1);
    grProps->setEnabled(false);
}

TmcProductProp* TfmProductProps::RowProperty(int Row) const
{
    QTableWidgetItem* Item = grProps->item(Row, 0);
    if (!Item) return nullptr;
    // The caption cell holds the property's pointer; SetProduct rebuilds the grid right after the
    // list, replacing those pointers.
    return static_cast<TmcProductProp*>(Item->data(Qt::UserRole).value<void*>());
}

void TfmProductProps::SetProduct(IcvProduct* Product)
{
    // A bootloader device is handled as no device, so its list stays empty.
    if (Product && cv::IsValid(Product) && cv::IsBootloader(Product)) Product = nullptr;
    FProps.SetProduct(Product);
    LoadProductProperties();
    // Shows the properties with no object type, which here is only "General Property".
    ShowProperties(ot_none, -1);
}

void TfmProductProps::LoadProductProperties()
{
    FProps.Clear();
    // An invalid or absent device keeps the list empty.
    if (!cv::IsValid(FProps.Product())) return;
    const QStringList DisabledEnabled{QStringLiteral("Disabled"), QStringLiteral("Enabled")};
    // Each entry gives a caption, object type, display values, getter and setter.
    FProps.Add(QStringLiteral("DSP Noise reduction"), ot_Mic, DisabledEnabled, DeliverZero, WriteNothing);
    FProps.Add(QStringLiteral("General Property"), ot_none, {}, DeliverZero, WriteNothing);
    FProps.Add(QStringLiteral("Event triggers"), ot_Button, DisabledEnabled, DeliverZero, WriteNothing);
    FProps.Add(QStringLiteral("Button property 1"), ot_Button,
               {QStringLiteral("Option0"), QStringLiteral("Option1"), QStringLiteral("Option2")},
               DeliverIndex, WriteNothing);
    FProps.Add(QStringLiteral("Button property 2"), ot_Button,
               {QStringLiteral("AOption0"), QStringLiteral("AOption1"), QStringLiteral("AOption2")},
               DeliverZero, WriteNothing);
}

void TfmProductProps::ShowProperties(TObjectType AObj, int AIdx)
{
    FCurObj = AObj;
    FCurIdx = AIdx;
    UpdatePropGrid();
}

void TfmProductProps::UpdatePropGrid()
{
    // Without a valid device, the grid is blanked and disabled.
    if (!cv::IsValid(FProps.Product())) {
        ClearGrid();
        return;
    }
    // Moving off the cell closes an open editor.
    grProps->setCurrentItem(nullptr);
    grProps->clearContents();
    grProps->setUpdatesEnabled(false);
    // Rows grow one at a time: each match fills the spare last row and adds a new spare, which is
    // dropped after the loop. Example: three button properties fill rows 0 to 2, leave four rows,
    // and end with three.
    grProps->setRowCount(1);
    int Matched = 0;
    for (int I = 0; I < FProps.Count(); ++I) {
        TmcProductProp* Prop = FProps.Item(I);
        // The object type alone decides which properties are shown, whatever the index.
        if (Prop->FObjType() != FCurObj) continue;
        const int Row = grProps->rowCount() - 1;
        auto* Caption = new QTableWidgetItem(Prop->FCaption());
        Caption->setFlags(Caption->flags() & ~Qt::ItemIsEditable);
        Caption->setData(Qt::UserRole, QVariant::fromValue(static_cast<void*>(Prop)));
        grProps->setItem(Row, 0, Caption);
        // Reads the slot that ValueIndex() names, loading it from the device on first use.
        grProps->setItem(Row, 1, new QTableWidgetItem(Prop->GetDispValue(ValueIndex())));
        grProps->setRowCount(Row + 2);
        ++Matched;
    }
    grProps->setUpdatesEnabled(true);
    // No match leaves a single blank, disabled row.
    if (Matched == 0) {
        ClearGrid();
        return;
    }
    grProps->setRowCount(grProps->rowCount() - 1);
    grProps->setEnabled(true);
}

void TfmProductProps::grPropsEditCellDone(int Row, const QString& Text)
{
    TmcProductProp* Prop = RowProperty(Row);
    if (!Prop) return;
    // SetDispValue may throw; the delegate catches it, and the cell below is not rewritten, so it
    // keeps its earlier text.
    Prop->SetDispValue(ValueIndex(), Text);
    // Shows the value as stored, so " 7" comes back as "7" and unknown list text as empty.
    if (QTableWidgetItem* Cell = grProps->item(Row, 1)) Cell->setText(Prop->GetDispValue(ValueIndex()));
}

bool TfmProductProps::ConfirmDiscardProperties()
{
    // With nothing modified there is nothing to ask.
    if (!FProps.AnyModified()) return true;
    switch (ConfirmCancel(
        QStringLiteral("Device properties have been modified. Do you want to save changes?"), this)) {
    // Yes saves every modified slot and lets the close go on.
    case mrYes:
        SaveProperties();
        return true;
    // No lets the close go on without saving; the edits stay marked as modified.
    case mrNo:
        return true;
    // Any other answer cancels the close.
    default:
        return false;
    }
}

void TfmProductProps::SaveProperties()
{
    // Writes every modified slot of every property to the held device.
    FProps.SaveChanges();
}
