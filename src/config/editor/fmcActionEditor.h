#pragma once
// The action editor (the product view's "&Configuration" page): the actions
// of the selected part of the device in the current profile, the page of the
// selected action below them, and at the top the profile toolbar that
// chooses, saves and deletes profiles and moves the table to and from the
// device. Everything goes through the development kit's automation
// interface: the device is an IcvProduct, the edited profile an IcvActions.
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "editor/TcvActions.h"
#include "actions/umcActionConsts.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QSplitter;
class QToolBar;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class TfmHelp;
class TmcActionFrame;

inline constexpr const char* SDefaultProfileName = "Default";
inline constexpr const char* SProfileFileExt = ".cpo";

class TfmActionEditor : public QWidget {
    Q_OBJECT
public:
    explicit TfmActionEditor(QWidget* Parent = nullptr);
    ~TfmActionEditor() override;

    // What the product view calls.
    // The shown device (none for a device in bootloader mode); clears the
    // list, fills the profiles (making "Default" from the device the first
    // time a model is seen), selects the last-used one and lists nothing.
    void SetProduct(IcvProduct* Product);
    // Lists the actions of one part of the device.
    void ShowActions(TObjectType ObjectType, int ObjectIndex, const QString& Hint);
    QString CurrentProfile() const { return FCurrentProfile; }
    // True when the profile is saved or may be left: asks when it was
    // modified (Yes saves, No leaves, Cancel stays).
    bool ConfirmCloseProfile();
    // Restores the device's factory actions after asking.
    void RestoreProfile();

    // The action list.
    tvxcom::ComPtr<IcvAction> ActionFromItem(QTreeWidgetItem* Row) const;
    QTreeWidgetItem* AddActionItem(IcvAction* Action);
    void UpdateListItem(QTreeWidgetItem* Row);
    // Lists the selected part's actions again, selecting Action (else the
    // row selected before, else none).
    void RefreshActionList(IcvAction* Action = nullptr);
    void ShowActionFrame(IcvAction* Action);
    void HideActionFrame();
    void FrameModified(TmcActionFrame* Frame);
    // The enabling rules of the buttons and the help panel's visibility (run
    // whenever the application is idle).
    void UpdateActions();

    // Profiles.
    QString ProfilesFolder() const;
    // Vendor and product ID as 8 upper-case hexadecimal digits.
    QString ProfileFilePrefix() const;
    QString ProfileFileName(const QString& Name) const;
    void GetProfileNames(QStringList& List) const;
    void FillProfilesCombo();
    void PrepareProfiles();
    void SelectProfile(const QString& Name);
    void SelectLastUsedProfile() { SelectProfile(QString()); }
    void LoadProfile(const QString& Name);
    void LoadActionsFromProfile(const QString& Name);
    void SaveToProfile(const QString& Name);
    void SaveCurrentProfile() { SaveToProfile(FCurrentProfile); }
    // Profile names are identifiers: a letter or underscore, then letters,
    // digits and underscores.
    static bool IsValidProfileName(const QString& Name);

    // Commands.
    void btAddActionClick();
    void btDeleteActionClick();
    void btActionUpClick();
    void btActionDownClick();
    void btNewProfileClick();
    void btSaveProfileClick();
    void btDiscardChangesClick();
    void btDeleteProfileClick();
    void btLoadFromDeviceClick();
    void btSaveToDeviceClick();
    // The user chose an entry of the profile box.
    void cbProfilesChange(int Index);

    IcvActions* Actions() const { return FActions.get(); }
    IcvProduct* Product() const { return FProduct.get(); }
    bool Modified() const { return FModified; }
    TObjectType CurrentObj() const { return FCurrentObj; }
    int CurrentIdx() const { return FCurrentIdx; }
    TmcActionFrame* ActionFrame() const;
    // Is an action page shown?
    bool ActionFrameVisible() const;
    TfmHelp* HelpForm() const { return FHelpForm; }

    QToolBar* toolbarProfile;
    QLabel* lbProfile;
    QComboBox* cbProfiles;
    QToolButton* btNewProfile;
    QToolButton* btSaveProfile;
    QToolButton* btDiscardChanges;
    QToolButton* btDeleteProfile;
    QToolButton* btLoadFromDevice;
    QToolButton* btSaveToDevice;
    QSplitter* spActions;
    QGroupBox* gbActions;
    QTreeWidget* lvActions;
    QWidget* pnTools;
    QToolButton* btAddAction;
    QToolButton* btDeleteAction;
    QToolButton* btActionUp;
    QToolButton* btActionDown;
    QWidget* pnAction;

protected:
    void showEvent(QShowEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void FitColumns();
    void ShowActionsCaption();
    void lvActionsChange();
    void RefreshList(LONG SelectUID);
    void MoveSelected(int Step);
    QTreeWidgetItem* SelectedRow() const;
    bool HasProfile() const { return !FCurrentProfile.isEmpty(); }
    bool DeviceIsBootloader() const;
    uint16_t VendorID() const;
    uint16_t ProductID() const;
    // The form that contains the editor, owner of its dialogs.
    QWidget* OwnerForm();

    tvxcom::ComPtr<IcvActions> FActions;
    tvxcom::ComPtr<IcvProduct> FProduct;
    TObjectType FCurrentObj = ot_none;
    int FCurrentIdx = -1;
    QString FHint;
    // "&Actions for <hint>" or "&Action List", before it is fitted to its box.
    QString FActionsCaption;
    QString FCurrentProfile;
    bool FModified = false;
    bool FActionListChanging = false;
    bool FSplitterPlaced = false;
    QPointer<TmcActionFrame> FActionFrame;
    TfmHelp* FHelpForm = nullptr;
};
