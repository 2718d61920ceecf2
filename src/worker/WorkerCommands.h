#pragma once
// The voice-command database as the worker uses it: reloaded when its file
// changed, then looked up by identifier.
#include <memory>
#include <optional>
#include <string>

class TCommandDB;

struct TCommandDBDeleter {
    void operator()(TCommandDB* Db) const;
};
using TCommandDBPtr = std::unique_ptr<TCommandDB, TCommandDBDeleter>;

// On "commands.dat" in the application-data folder; not read yet.
TCommandDBPtr NewCommandDB();

// Reloads the database if its file changed, then looks the command up: its
// name, or nothing. A file that cannot be read raises its failure.
std::optional<std::string> CommandNameByID(TCommandDB& Db, int CommandID);
