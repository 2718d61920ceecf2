/*
 * Builds a command database from the given identifier and name pairs and saves it to the usual
 * file; CommandFile gives that file's path so tests can also write it by hand.
 */
#include "worker/CommandFile.h"

#include "actions/uCommandDB.h"

namespace workertest {

void WriteCommands(const std::vector<std::pair<int, std::string>>& Commands)
{
    TCommandDB Db;
    for (auto& [Id, Name] : Commands) {
        TDeviceCommand* C = Db.Commands().AddItem();
        C->CommandID = Id;
        C->CommandName = Name;
    }
    Db.SaveToDisk();
}

std::filesystem::path CommandFile()
{
    return TCommandDB::GetCommandDBFileName();
}

} // namespace workertest
