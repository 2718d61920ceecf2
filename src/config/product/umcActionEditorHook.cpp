/*
 * Keeps one process-wide action editor factory and builds editors through it. When no factory is
 * set, it falls back to a placeholder page that records each call for tests.
 */
#include "product/umcActionEditorHook.h"

#include <QLabel>
#include <QVBoxLayout>

namespace {

TActionEditorFactory& Factory()
{
    // A function-local static is built on first use, so the factory exists whenever it is first
    // set or read.
    static TActionEditorFactory F;
    return F;
}

} // namespace

void SetActionEditorFactory(TActionEditorFactory NewFactory)
{
    Factory() = std::move(NewFactory);
}

TmcActionEditorIntf* CreateActionEditor(QWidget* Parent)
{
    // An empty std::function tests false, so after a reset with an empty factory the placeholder
    // is used again.
    if (Factory()) return Factory()(Parent);
    return new TfmActionEditorPlaceholder(Parent);
}

TfmActionEditorPlaceholder::TfmActionEditorPlaceholder(QWidget* Parent) : QWidget(Parent)
{
    setObjectName(QStringLiteral("fmActionEditor"));
    auto* Layout = new QVBoxLayout(this);
    FNote = new QLabel(this);
    FNote->setObjectName(QStringLiteral("lbPlaceholder"));
    FNote->setAlignment(Qt::AlignCenter);
    FNote->setWordWrap(true);
    FNote->setText(QStringLiteral("Editing actions is not available in this version of Tarnvox."));
    Layout->addWidget(FNote);
}

void TfmActionEditorPlaceholder::SetProduct(IcvProduct* NewProduct)
{
    Product = NewProduct;
    // The pointer is only stored and the call counted; no reference is taken on the device.
    ++SetProductCount;
}

void TfmActionEditorPlaceholder::ShowActions(TObjectType AObjectType, int AObjectIndex, const QString& Hint)
{
    ShowActionsCalls.append({AObjectType, AObjectIndex, Hint});
}
