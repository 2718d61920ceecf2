#pragma once
// Enabling rules that are re-evaluated whenever the application is idle:
// the handler runs each time the event loop has nothing left to do and is
// about to wait for more.
#include <functional>

class QObject;

// Runs Handler on every idle moment of the thread's event loop while
// Context lives.
void OnApplicationIdle(QObject* Context, std::function<void()> Handler);
