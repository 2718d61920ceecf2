// soak-save: saves profile and voice-command files through the project's own
// save functions, over and over, so that the soak run can kill it at any
// moment and check that the file on disk is whole.
//
//   soak-save profile|commands FILE
//       saves generations without end; each save is announced on standard
//       output: "saving G", then "saved G"
//   soak-save check profile|commands FILE
//       prints the generation the file holds ("none" when it is missing);
//       exits 1 with a message when the file does not load or is not one
//       whole generation
// FILE "default" for commands is the user's database, the one the worker reads.
//
// A generation G has a content of its own whose size depends on G, so a
// file cut short or mixed from two saves is caught.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "actions/uCommandDB.h"
#include "actions/umcActions.h"

namespace {

// Direct writes: the line is out before the save starts, whatever kills us.
void Say(const char* what, long gen)
{
    char b[64];
    int n = std::snprintf(b, sizeof b, "%s %ld\n", what, gen);
    if (write(1, b, size_t(n)) != n) _exit(3);
}

// ------------------------------------------------------------- profiles

int ProfileRecords(long gen)
{
    return 1 + int(gen % 37);
}

TmcDeviceActionRec ProfileRecord(long gen, int i)
{
    TmcDeviceActionRec r;
    r.ObjectID = ot_Button;
    r.ObjectIx = uint8_t(i % 10);
    r.EventID = et_Press;
    r.ActionType = at_Command;
    r.SetWord(4, ct_VoiceCommand);
    r.SetWord(6, uint16_t(gen & 0xFFFF));
    r.SetWord(8, uint16_t(gen >> 16));
    r.SetWord(10, uint16_t(i));
    return r;
}

void SaveProfile(const std::filesystem::path& file, long gen)
{
    TmcDeviceActions actions;
    for (int i = 0; i < ProfileRecords(gen); ++i)
        actions.AddFromRecord(ProfileRecord(gen, i));
    actions.SaveToFile(file);
}

long CheckProfile(const std::filesystem::path& file)
{
    TmcDeviceActions actions;
    actions.LoadFromFileChecked(file);
    std::vector<uint8_t> bytes = actions.SaveToBuffer();
    if (bytes.size() < TmcDeviceActionRec::Size) throw std::runtime_error("profile without records");
    TmcDeviceActionRec first = TmcDeviceActionRec::FromBytes(bytes.data());
    long gen = long(first.Word(6)) | long(first.Word(8)) << 16;
    const int want = ProfileRecords(gen);
    if (actions.DeviceActionCount() != want)
        throw std::runtime_error("generation " + std::to_string(gen) + " holds " +
                                 std::to_string(actions.DeviceActionCount()) + " records, not " +
                                 std::to_string(want));
    for (int i = 0; i < want; ++i) {
        uint8_t expect[TmcDeviceActionRec::Size];
        ProfileRecord(gen, i).ToBytes(expect);
        if (std::memcmp(expect, bytes.data() + size_t(i) * TmcDeviceActionRec::Size, sizeof expect) != 0)
            throw std::runtime_error("generation " + std::to_string(gen) + ": record " + std::to_string(i) +
                                     " belongs to another generation");
    }
    return gen;
}

// ------------------------------------------------------- voice commands

int CommandCount(long gen)
{
    return 1 + int(gen % 29);
}

std::string CommandName(long gen, int i)
{
    return "Soak " + std::to_string(gen) + "." + std::to_string(i);
}

void SaveCommands(const std::filesystem::path& file, long gen)
{
    TCommandDB db(file);
    for (int i = 0; i < CommandCount(gen); ++i) {
        TDeviceCommand* c = db.Commands().Add();
        c->CommandName = CommandName(gen, i);
        c->Description = "generation " + std::to_string(gen);
        c->CommandText = std::string(size_t(i % 7) * 9, 'x');
    }
    db.SaveToFile(file);
}

long CheckCommands(const std::filesystem::path& file)
{
    TCommandDB db(file);
    db.LoadFromFile(file);
    const TDeviceCommands& c = db.Commands();
    if (c.Count() == 0) throw std::runtime_error("no commands");
    const std::string& d = c.Items(0)->Description;
    if (d.rfind("generation ", 0) != 0) throw std::runtime_error("first command without its generation");
    long gen = std::stol(d.substr(11));
    if (c.Count() != CommandCount(gen))
        throw std::runtime_error("generation " + std::to_string(gen) + " holds " + std::to_string(c.Count()) +
                                 " commands, not " + std::to_string(CommandCount(gen)));
    for (int i = 0; i < c.Count(); ++i) {
        const TDeviceCommand* k = c.Items(i);
        if (k->CommandID != i + 1 || k->CommandName != CommandName(gen, i) || k->Description != d ||
            k->CommandText != std::string(size_t(i % 7) * 9, 'x'))
            throw std::runtime_error("generation " + std::to_string(gen) + ": command " + std::to_string(i) +
                                     " belongs to another generation");
    }
    return gen;
}

std::filesystem::path FileArg(const std::string& kind, const std::string& arg)
{
    if (kind == "commands" && arg == "default") return TCommandDB::GetCommandDBFileName();
    return arg;
}

long Check(const std::string& kind, const std::filesystem::path& file)
{
    return kind == "profile" ? CheckProfile(file) : CheckCommands(file);
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> a(argv + 1, argv + argc);
    try {
        if (a.size() == 3 && a[0] == "check" && (a[1] == "profile" || a[1] == "commands")) {
            const std::filesystem::path file = FileArg(a[1], a[2]);
            if (!std::filesystem::exists(file)) {
                std::printf("none\n");
                return 0;
            }
            std::printf("%ld\n", Check(a[1], file));
            return 0;
        }
        if (a.size() == 2 && (a[0] == "profile" || a[0] == "commands")) {
            const std::filesystem::path file = FileArg(a[0], a[1]);
            long gen = std::filesystem::exists(file) ? Check(a[0], file) : 0;
            for (;;) {
                ++gen;
                Say("saving", gen);
                if (a[0] == "profile")
                    SaveProfile(file, gen);
                else
                    SaveCommands(file, gen);
                Say("saved", gen);
            }
        }
    } catch (const std::exception& e) {
        std::printf("error %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: soak-save profile|commands FILE | soak-save check profile|commands FILE\n");
    return 2;
}
