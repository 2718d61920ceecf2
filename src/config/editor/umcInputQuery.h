#pragma once
// The input box: a caption, a prompt and one line of text. Tests answer it
// through a hook instead of a user.
#include <QString>

#include <functional>

class QWidget;

// Shows the box with Value as the proposed text; true with the entered text
// in Value on OK, false (Value unchanged) on Cancel.
bool InputQuery(const QString& Caption, const QString& Prompt, QString& Value, QWidget* Parent = nullptr);

// Replaces the box while set: gets caption, prompt and the proposed text and
// returns false for Cancel or true with the answer in the text.
using TInputQueryHook = std::function<bool(const QString& Caption, const QString& Prompt, QString& Value)>;
void SetInputQueryHook(TInputQueryHook Hook);
