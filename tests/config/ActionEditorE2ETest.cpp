// The action editor end to end: the devsim daemon in a process of its own,
// the development kit's manager giving the emulated device, an action made
// in the editor and sent with "Save actions to device", a button press on
// the emulator performing it, and tarnvoxctl reading it back.
#include <QComboBox>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <memory>

#include "EditorTestSupport.h"
#include "editor/TcvActions.h"
#include "common/ChildProcess.h"
#include "common/DevsimDaemon.h"
#include "common/TestEnv.h"
#include "devsim/DevsimClient.h"
#include "editor/fmcActionEditor.h"
#include "editor/fmcActionFrame.h"
#include "editor/fmcNewAction.h"
#include "shell/umcMessages.h"

using tvxcom::ComPtr;
using tvxtest::TChildProcess;

namespace {

std::string Bin(const char* Name)
{
    return (tvxtest::BinDir() / Name).string();
}

bool Has(const std::string& Text, const std::string& Part)
{
    return Text.find(Part) != std::string::npos;
}

// Adds an action for the editor's part through the "New Action" dialog.
void AddAction(TfmActionEditor& E, const QString& Event, const QString& Type)
{
    TfmNewAction::SetExecuteHook([&](TfmNewAction* D) {
        D->lsEvent->setCurrentItem(D->lsEvent->findItems(Event, Qt::MatchExactly).value(0));
        D->lsAction->setCurrentItem(D->lsAction->findItems(Type, Qt::MatchExactly).value(0));
        D->btOK->click();
        return D->result();
    });
    E.UpdateActions();
    E.btAddAction->click();
    TfmNewAction::SetExecuteHook(nullptr);
}

} // namespace

class ActionEditorE2ETest : public QObject {
    Q_OBJECT

    tvxtest::TempDir Dir;
    std::unique_ptr<tvxtest::TDevsimDaemon> Daemon;
    tvx::devsim::TDevsimClient* Client = nullptr;

private slots:
    void initTestCase()
    {
        Daemon = std::make_unique<tvxtest::TDevsimDaemon>(Dir.path());
        QVERIFY(Daemon->Started());
        Client = &Daemon->Client();
        edtest::RegisterKit();
    }
    void cleanupTestCase() { Daemon.reset(); }

    void editedActionRunsOnTheDeviceAfterSavingToIt()
    {
        const int Device = Client->Plug("tabor", {"--serial", "T1"});
        ComPtr<IcvManager> Manager;
        QCOMPARE(tvxcom::CreateInstance(cvkProgID_cvManager, Manager), S_OK);
        ComPtr<IcvProducts> Products;
        QCOMPARE(Manager->get_Products(Products.put()), S_OK);
        QCOMPARE(cv::Get(Products.get(), &IcvProducts::get_Count, "Count"), 1);
        ComPtr<IcvProduct> Product;
        QCOMPARE(Products->get_Item(0, Product.put()), S_OK);

        TfmActionEditor E;
        E.SetProduct(Product.get());
        QCOMPARE(E.CurrentProfile(), QStringLiteral("Default"));
        // The profile holds the device's own table.
        tvxcom::Variant Table;
        QCOMPARE(Product->GetDeviceActionsData(&Table), S_OK);
        std::vector<uint8_t> DeviceTable;
        QVERIFY(tvxcom::BytesFromVariant(Table, DeviceTable));
        TmcDeviceActions Read; // the device's block, up to its end mark
        Read.LoadFromBuffer(DeviceTable.data(), DeviceTable.size());
        QVERIFY(Read.Count() > 0);
        QCOMPARE(cv::GetRawData(E.Actions()), Read.SaveToBuffer());

        // Button 1 pressed: LED 1 turns cyan and the device types "ok".
        E.ShowActions(ot_Button, 1, QStringLiteral("Button 2"));
        AddAction(E, QStringLiteral("Press"), QStringLiteral("Led"));
        QCOMPARE(E.ActionFrame()->objectName(), QStringLiteral("fmActionLed"));
        auto* Number = E.ActionFrame()->findChild<QComboBox*>(QStringLiteral("cbLedNumber"));
        Number->setCurrentIndex(0);
        emit Number->activated(0);
        auto* Colour = E.ActionFrame()->findChild<QComboBox*>(QStringLiteral("cbLedColor"));
        Colour->setCurrentIndex(lcCyan);
        emit Colour->activated(lcCyan);
        AddAction(E, QStringLiteral("Press"), QStringLiteral("String"));
        E.ActionFrame()
            ->findChild<QPlainTextEdit*>(QStringLiteral("meString"))
            ->setPlainText(QStringLiteral("ok"));
        QVERIFY(E.Modified());

        TMessageRecorder Messages;
        E.UpdateActions();
        E.btSaveToDevice->click();
        QCOMPARE(Messages.Texts(), QStringList{"Device updated."});
        QVERIFY(E.Modified()); // the profile file is not written

        Client->Press(Device, 1);
        const std::string State = Client->State(Device);
        QVERIFY2(Has(State, "0=cyan"), State.c_str());
        QVERIFY2(Has(State, "text: \"ok"), State.c_str());

        TChildProcess Ctl({Bin("tarnvoxctl"), "actions", "read"}, TChildProcess::TStderr::Separate);
        const std::string Out = Ctl.Rest();
        QCOMPARE(Ctl.Wait(), 0);
        QVERIFY2(Has(Out, "Button1\tPress\tLed\tTurn on LED 1 set color to Cyan\n"), Out.c_str());
        QVERIFY2(Has(Out, "Button1\tPress\tString\tString Action\t\"ok\\r\"\n"), Out.c_str());

        // Factory settings: the device restarts and comes back as another
        // product object; the editor's profile stays as it was.
        const LONG Before = cv::Get(Product.get(), &IcvProduct::get_UID, "UID");
        const std::vector<uint8_t> Edited = cv::GetRawData(E.Actions());
        E.RestoreProfile();
        QVERIFY(cv::IsValid(E.Product()));
        QVERIFY(cv::Get(E.Product(), &IcvProduct::get_UID, "UID") != Before);
        QVERIFY(!cv::IsValid(Product.get()));
        QVERIFY(!E.Modified());
        QCOMPARE(cv::GetRawData(E.Actions()), Edited);
        TChildProcess After({Bin("tarnvoxctl"), "actions", "read"}, TChildProcess::TStderr::Separate);
        const std::string Restored = After.Rest();
        QCOMPARE(After.Wait(), 0);
        QVERIFY2(!Has(Restored, "Cyan"), Restored.c_str());
        QVERIFY2(Has(Restored, "Mic\tMute\tLed"), Restored.c_str());
    }
};

QTEST_MAIN(ActionEditorE2ETest)
#include "ActionEditorE2ETest.moc"
