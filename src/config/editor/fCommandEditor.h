#pragma once
// The voice-command editor "Command Database": adds, renames and deletes the
// commands of the voice-command database and edits each command's text,
// description, type and window, then saves the whole database at once.
// One window per process, shown without blocking other windows; closing it
// only hides it, so unsaved changes are still there when it comes back.
#include <QTableWidget>
#include <QWidget>

#include <memory>

#include "actions/uCommandDB.h"

class QComboBox;
class QGroupBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class TCommandTextStyler;

// The command-name grid: one editable column, one row per command.
class TCommandGrid : public QTableWidget {
    Q_OBJECT
public:
    explicit TCommandGrid(QWidget* Parent = nullptr);
    // Ends the editing of a cell, keeping what was typed.
    void CloseCellEditor();
    // Is a cell being edited?
    bool Editing() const { return state() == QAbstractItemView::EditingState; }
};

class TfmCommandEditor : public QWidget {
    Q_OBJECT
public:
    // Uses the voice-command database "commands.dat" of the application-data folder.
    explicit TfmCommandEditor(QWidget* Parent = nullptr);
    ~TfmCommandEditor() override;

    TCommandDB& CommandDB() { return *FCommandDB; }

    // The command of grid row Row (the current row when Row is -1), or none.
    TDeviceCommand* CurCommand(int Row = -1) const;
    // Fills the grid with the command names and makes the row of command
    // Index current (the current row's, when Index is -1; the last row when
    // Index is past the end).
    void LoadCommandGrid(int Index = -1);
    // Shows the current command in the detail controls.
    void UpdateCommandInfo();
    // Writes the value of a changed detail control into the current command.
    void UpdateControlToCommand(QWidget* Control);
    // Save and Discard are enabled only when the database was modified (run
    // whenever the application is idle).
    void UpdateActions();

    void btAddCommandClick();
    void btDeleteCommandClick();
    void btSaveChangesClick();
    void btDiscardChangesClick();

    QGroupBox* gbCommandNames;
    TCommandGrid* grCommandNames;
    QToolButton* btAddCommand;
    QToolButton* btDeleteCommand;
    QGroupBox* gbCommandText;
    QPlainTextEdit* mmCommandText;
    QGroupBox* gbDescription;
    QPlainTextEdit* mmDescription;
    QComboBox* cbCommandType;
    QLineEdit* edCommandID;
    QLineEdit* edCommandWindow;
    QPushButton* btSaveChanges;
    QPushButton* btDiscardChanges;
    TCommandTextStyler* CommandTextStyler = nullptr;

protected:
    void closeEvent(QCloseEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void GridItemChanged(QTableWidgetItem* Item);

    std::unique_ptr<TCommandDB> FCommandDB;
    int FLoading = 0;
    bool FSessionEnding = false;
};

// The window, made on first call (it lives until the program ends or
// DestroyCommandEditor).
TfmCommandEditor* fmCommandEditor();
// Shows the window and brings it to the front.
void ShowCommandEditor();
// Makes the tray's and the settings window's "Voice Commands" open this editor.
void InstallCommandEditor();
// Frees the window (end of the program, tests).
void DestroyCommandEditor();
