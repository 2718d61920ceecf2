#pragma once
// Where the product view gets its action editor (the "&Configuration" page).
// The action editor registers its factory here; until it does, a placeholder
// page named "fmActionEditor" stands in and records what it is asked, so the
// view works (and can be tested) without the editor.
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

#include "actions/umcActionConsts.h"

struct IcvProduct;

// What the product view asks of its action editor. The view frees the
// editor through this interface; an implementation that is not the page
// itself frees its page with it.
class TmcActionEditorIntf {
public:
    virtual ~TmcActionEditorIntf() = default;
    // The page itself; the product view embeds it with MergeForm.
    virtual QWidget* Form() = 0;
    // The device whose actions are edited, or none. Only devices running
    // their application are given.
    virtual void SetProduct(IcvProduct* Product) = 0;
    // Lists the actions of one part of the device; ot_none and -1 list nothing.
    virtual void ShowActions(TObjectType AObjectType, int AObjectIndex, const QString& Hint) = 0;
    // The name of the profile being edited, empty when none.
    virtual QString CurrentProfile() const = 0;
    // Restores the device's factory actions into the current profile.
    virtual void RestoreProfile() = 0;
    // Asks whether a modified profile is to be saved; false keeps the window open.
    virtual bool ConfirmCloseProfile() = 0;
};

// The interface over a page class that has the five operations under these
// names, e.g.
//   SetActionEditorFactory([](QWidget* Parent) {
//       return new TmcActionEditorAdapter<TfmActionEditor>(new TfmActionEditor(Parent));
//   });
template <class TForm> class TmcActionEditorAdapter : public TmcActionEditorIntf {
public:
    explicit TmcActionEditorAdapter(TForm* Form) : FForm(Form) {}
    ~TmcActionEditorAdapter() override { delete FForm.data(); }
    QWidget* Form() override { return FForm; }
    void SetProduct(IcvProduct* Product) override
    {
        if (FForm) FForm->SetProduct(Product);
    }
    void ShowActions(TObjectType AObjectType, int AObjectIndex, const QString& Hint) override
    {
        if (FForm) FForm->ShowActions(AObjectType, AObjectIndex, Hint);
    }
    QString CurrentProfile() const override { return FForm ? FForm->CurrentProfile() : QString(); }
    void RestoreProfile() override
    {
        if (FForm) FForm->RestoreProfile();
    }
    bool ConfirmCloseProfile() override { return !FForm || FForm->ConfirmCloseProfile(); }

private:
    QPointer<TForm> FForm;
};

// Makes an editor as a child of Parent. An empty factory brings back the placeholder.
using TActionEditorFactory = std::function<TmcActionEditorIntf*(QWidget* Parent)>;
void SetActionEditorFactory(TActionEditorFactory Factory);
TmcActionEditorIntf* CreateActionEditor(QWidget* Parent);

// The stand-in page: it lists nothing, keeps every call for tests and answers
// with what tests set.
class TfmActionEditorPlaceholder : public QWidget, public TmcActionEditorIntf {
    Q_OBJECT
public:
    explicit TfmActionEditorPlaceholder(QWidget* Parent = nullptr);

    QWidget* Form() override { return this; }
    void SetProduct(IcvProduct* Product) override;
    void ShowActions(TObjectType AObjectType, int AObjectIndex, const QString& Hint) override;
    QString CurrentProfile() const override { return FCurrentProfile; }
    void RestoreProfile() override { ++RestoreCount; }
    bool ConfirmCloseProfile() override
    {
        ++ConfirmCount;
        return ConfirmAnswer;
    }

    struct TShowActionsCall {
        TObjectType ObjectType;
        int ObjectIndex;
        QString Hint;
    };
    QList<TShowActionsCall> ShowActionsCalls;
    IcvProduct* Product = nullptr;
    int SetProductCount = 0;
    int RestoreCount = 0;
    int ConfirmCount = 0;
    bool ConfirmAnswer = true;
    QString FCurrentProfile;

private:
    class QLabel* FNote;
};
