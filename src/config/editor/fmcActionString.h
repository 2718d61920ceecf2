#pragma once
// The string page: the text the device types. Every line ends with Enter.
// The text never needs more device records than the table has free (its
// own records included), and a small label says how much room is left.
#include "editor/fmcActionFrame.h"

class QGroupBox;
class QLabel;
class QPlainTextEdit;

class TfmActionString : public TmcActionFrame {
    Q_OBJECT
public:
    explicit TfmActionString(QWidget* Parent = nullptr);

    QGroupBox* gbString;
    QPlainTextEdit* meString;
    QLabel* lbStringRoom;

    // Length of the stored text for a memo text: its encodable characters
    // and one Enter per line.
    static int EncodedLength(const QString& MemoText);
    // Device records a stored text of this length takes.
    static int RecordsFor(int EncodedLength) { return EncodedLength / 8 + 1; }
    // Records the text may take; -1 without a bound.
    int MaxRecords() const { return FMaxRecords; }

protected:
    void SaveProperty(QWidget* Control) override;
    void LoadProperties() override;
    void InitializeWithProduct(IcvProduct* Product) override;

private:
    void MemoChanged();
    void ShowRoom(bool Refused);

    int FMaxRecords = -1;
    QString FLastText;
    bool FReverting = false;
};
