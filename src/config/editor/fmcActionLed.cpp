/*
 * The LED page lists the device's LEDs by number and description, eight colour names, and a blink
 * rate from 0 to 255. InitializeWithProduct fills both lists before LoadProperties selects the
 * stored LED index and colour. Each control's change reaches SaveProperty, which writes only the
 * property belonging to that control.
 */
#include "editor/fmcActionLed.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLayout>
#include <QSpinBox>

#include "actions/umcActions.h"

TfmActionLed::TfmActionLed(QWidget* Parent) : TmcActionFrame(Parent)
{
    setObjectName(QStringLiteral("fmActionLed"));
    setWindowTitle(QStringLiteral("Led Action"));

    gbLed = new QGroupBox(QStringLiteral("LED &Action Properties"), this);
    gbLed->setObjectName(QStringLiteral("gbLed"));
    auto* Form = new QFormLayout(gbLed);
    cbLedNumber = new QComboBox(gbLed);
    cbLedNumber->setObjectName(QStringLiteral("cbLedNumber"));
    cbLedColor = new QComboBox(gbLed);
    cbLedColor->setObjectName(QStringLiteral("cbLedColor"));
    edBlinkRate = new QSpinBox(gbLed);
    edBlinkRate->setObjectName(QStringLiteral("edBlinkRate"));
    // The range matches the single byte that SaveProperty stores.
    edBlinkRate->setRange(0, 255);
    Form->addRow(QStringLiteral("Led &Number:"), cbLedNumber);
    Form->addRow(QStringLiteral("Led color:"), cbLedColor);
    Form->addRow(QStringLiteral("Blink rate:"), edBlinkRate);
    layout()->addWidget(gbLed);

    connect(cbLedNumber, &QComboBox::activated, this, [this] { PerformEditorChange(cbLedNumber); });
    connect(cbLedColor, &QComboBox::activated, this, [this] { PerformEditorChange(cbLedColor); });
    // setValue in LoadProperties also emits valueChanged; Loading is set then, so nothing is
    // written.
    connect(edBlinkRate, &QSpinBox::valueChanged, this, [this] { PerformEditorChange(edBlinkRate); });
    PlugInHelp();
}

void TfmActionLed::InitializeWithProduct(IcvProduct* Product)
{
    cbLedNumber->clear();
    // Without a product the LED list stays empty, so any stored index shows no selection.
    const LONG Leds = Product ? cv::Get(Product, &IcvProduct::get_LedCount, "IcvProduct.LedCount") : 0;
    for (LONG I = 0; I < Leds; ++I) {
        tvxcom::Bstr Description;
        OleCheck(Product->get_LedDescription(I, Description.put()), "IcvProduct.LedDescription");
        cbLedNumber->addItem(
            QStringLiteral("%1 - %2").arg(I + 1).arg(QString::fromStdString(Description.utf8())));
    }
    cbLedColor->clear();
    // The row of each colour equals its stored value, 0 to 7.
    for (int Color = 0; Color <= 7; ++Color)
        cbLedColor->addItem(QString::fromUtf8(LEDColorNames(Color)));
}

void TfmActionLed::LoadProperties()
{
    IcvAction* Action = DevAction();
    const int Color = cv::Get(Action, &IcvAction::get_LedColor, "IcvAction.LedColor");
    // A colour the list does not know stays stored until one is chosen.
    cbLedColor->setCurrentIndex(Color < cbLedColor->count() ? Color : -1);
    edBlinkRate->setValue(cv::Get(Action, &IcvAction::get_LedBlinkRate, "IcvAction.LedBlinkRate"));
    const int Led = cv::Get(Action, &IcvAction::get_LedIndex, "IcvAction.LedIndex");
    // For example, with four LEDs listed, a stored index of 5 shows no selection and stays stored
    // until an LED is chosen.
    cbLedNumber->setCurrentIndex(Led < cbLedNumber->count() ? Led : -1);
}

void TfmActionLed::SaveProperty(QWidget* Control)
{
    IcvAction* Action = DevAction();
    if (Control == cbLedColor) {
        // The index is -1 while an unknown stored colour is shown and nothing has been chosen, and
        // then the stored colour is kept.
        if (cbLedColor->currentIndex() >= 0)
            OleCheck(Action->put_LedColor(CVLEDCOLOR(cbLedColor->currentIndex())), "IcvAction.LedColor");
    } else if (Control == cbLedNumber) {
        if (cbLedNumber->currentIndex() >= 0)
            OleCheck(Action->put_LedIndex(BYTE(cbLedNumber->currentIndex())), "IcvAction.LedIndex");
    } else if (Control == edBlinkRate) {
        // The spin box range already keeps the value within one byte.
        OleCheck(Action->put_LedBlinkRate(BYTE(edBlinkRate->value() & 0xFF)), "IcvAction.LedBlinkRate");
    }
}
