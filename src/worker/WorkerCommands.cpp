/*
 * Owns a TCommandDB through a unique_ptr whose deleter is defined here, where the type is
 * complete, and looks names up after a reload check.
 */
#include "worker/WorkerCommands.h"

#include "actions/uCommandDB.h"

void TCommandDBDeleter::operator()(TCommandDB* Db) const
{
    delete Db;
}

TCommandDBPtr NewCommandDB()
{
    return TCommandDBPtr(new TCommandDB);
}

std::optional<std::string> CommandNameByID(TCommandDB& Db, int CommandID)
{
    Db.ReloadIfNeeded();
    const TDeviceCommand* Command = Db.Commands().FindByID(CommandID);
    if (!Command) return std::nullopt;
    return Command->CommandName;
}
