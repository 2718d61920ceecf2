#pragma once
// Action lists as JSON, the form tarnvoxctl profile export prints and
// tarnvox-bus's ReadActions and WriteActions carry, and the one-line listing
// of tarnvoxctl profile show.
#include <string>

#include "actions/Json.h"
#include "actions/umcActions.h"

namespace tvx {

// {"Actions": [ ... ]}: per action its record fields, the description texts,
// the payload as 16 hex digits, the named payload fields of its action type
// and, for string actions, the text.
JsonValue ActionsToJson(const TmcDeviceActions& actions);

// The reverse. Description texts are ignored; named fields win over the
// payload. Throws JsonError naming the action and the field at fault.
void ActionsFromJson(const JsonValue& json, TmcDeviceActions& actions);

// Object name, event text, action text and detail text separated by tabs,
// then for string actions the text in double quotes, with carriage return,
// tab, double quote and backslash escaped as in C.
std::string ActionShowLine(const TmcDeviceAction& action);

} // namespace tvx
