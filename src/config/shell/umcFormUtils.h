#pragma once
// Forms as pages of other windows.
class QWidget;

// Turns Form into an embedded page of Parent: no frame, filling Parent, in
// Parent's colour, a child of Parent, visible. Each step is taken only where
// the form is not so already, so merging twice changes nothing.
void MergeForm(QWidget* Form, QWidget* Parent);

// Makes Widget (a child of Parent) fill what Parent's layout leaves: it joins
// the layout, or a new margin-free one when Parent has none.
void FillParent(QWidget* Widget, QWidget* Parent);
