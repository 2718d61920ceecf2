#pragma once
// The help panel that pages plug into themselves: a short explanation of the
// page, from the section of "help.dat" (beside the executable) named after
// the page, else a built-in text.
#include <QPointer>
#include <QString>
#include <QWidget>

class QColor;
class QGroupBox;
class QLabel;
class QScrollArea;

// How a plugged-in panel sits in its page.
enum TAlign { alNone, alClient };

class TfmHelp : public QWidget {
    Q_OBJECT
public:
    explicit TfmHelp(QWidget* Owner = nullptr);

    // A panel owned by Form, placed by Align, showing Form's help.
    static TfmHelp* PlugIn(QWidget* Form, TAlign Align = alClient);

    // Remembers Form and, with a form, moves into it and shows its help under
    // the caption "<form caption> Help".
    void SetOwnerForm(QWidget* Form);
    QWidget* OwnerForm() const { return FOwnerForm; }

    // The section of the help file for Name, else the built-in text, as
    // "<SHAD>" + text + "<BR></SHAD>".
    static QString GetHelpText(const QString& Name);
    // The text of the section "[Name]" (letter case ignored), every line
    // followed by CR LF. False when there is no file or no such section.
    static bool GetHelpTextFromFile(const QString& Name, QString& Text);

    // "help.dat" in the program's folder.
    static QString HelpFileName();

    QGroupBox* gbHelp = nullptr;
    QScrollArea* sbHelp = nullptr;
    QLabel* imgHelp = nullptr;
    QLabel* lbHelp = nullptr;

protected:
    void changeEvent(QEvent* Event) override;
    bool event(QEvent* Event) override;

private:
    void FollowPalette();
    QColor ShadowColor() const;

    QPointer<QWidget> FOwnerForm;
};
