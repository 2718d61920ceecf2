// The voice-command database: writing and parsing 10,000 commands, and the
// check for changes on an unchanged file.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "actions/uCommandDB.h"

namespace {

void BuildCommands(TDeviceCommands& cmds, int n)
{
    for (int i = 0; i < n; ++i) {
        TDeviceCommand* c = cmds.Add();
        // Every seventh name (i = 0, 7, 14 …, 1,429 of 10,000) ends in non-ASCII bytes, so both
        // the writer and the parser must carry multi-byte text.
        c->CommandName = "Command number " + std::to_string(i) + (i % 7 == 0 ? " caf\xC3\xA9" : "");
        c->Description = "Says what command " + std::to_string(i) + " is for, in a sentence or two of text.";
        // The command text holds a CR LF pair, so the format must keep a line break inside a
        // field.
        c->CommandText = "first line of the command's text\r\nsecond line " + std::to_string(i);
        // Only every third command sets a window; the rest leave it at its default, so the text
        // mixes set and unset fields.
        if (i % 3 == 0) c->CommandWindow = "Notepad";
        c->CommandType = i % 4;
    }
}

const std::string& Text10k()
{
    // The static lambda builds the text once, on the first call, and the scan and parse benchmarks
    // share it, so neither one times the building.
    static const std::string text = [] {
        TCommandDB db("unused");
        BuildCommands(db.Commands(), 10000);
        return db.SaveToString();
    }();
    return text;
}

// A pass over the text that looks at every byte: what any reader must pay.
void Baseline_ScanText10k(benchmark::State& state)
{
    const std::string& text = Text10k();
    for (auto _ : state) {
        size_t lines = 0;
        for (char c : text)
            lines += c == '\n';
        benchmark::DoNotOptimize(lines);
    }
    // Bytes per second here and in ParseCommandDB10k use the same text size, so the parse can be
    // read as a multiple of one plain pass.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(Baseline_ScanText10k)->Unit(benchmark::kMillisecond);

void ParseCommandDB10k(benchmark::State& state)
{
    const std::string& text = Text10k();
    TCommandDB db("unused");
    for (auto _ : state) {
        // One database object is reloaded on every pass, so the time includes how the load deals
        // with the 10,000 commands already held.
        db.LoadFromString(text);
        benchmark::DoNotOptimize(db.Commands().Count());
    }
    // The count is checked after the loop, so it is the result of the last load.
    if (db.Commands().Count() != 10000) state.SkipWithError("wrong count");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(ParseCommandDB10k)->Unit(benchmark::kMillisecond);

void WriteCommandDB10k(benchmark::State& state)
{
    TCommandDB db("unused");
    BuildCommands(db.Commands(), 10000);
    for (auto _ : state) {
        std::string text = db.SaveToString();
        benchmark::DoNotOptimize(text.data());
    }
}
BENCHMARK(WriteCommandDB10k)->Unit(benchmark::kMillisecond);

// mkdtemp replaces the XXXXXX in the buffer with a unique name and creates the folder; the
// destructor removes that folder together with the file written into it.
struct TempFile {
    std::filesystem::path dir, file;
    TempFile()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "tvxbench.XXXXXX").string();
        dir = mkdtemp(tmpl.data());
        file = dir / "commands.dat";
    }
    ~TempFile() { std::filesystem::remove_all(dir); }
};

void Baseline_Stat(benchmark::State& state)
{
    TempFile tmp;
    TCommandDB db(tmp.file);
    BuildCommands(db.Commands(), 10000);
    db.SaveToDisk();
    // One stat() call on the saved file is the least a check for a changed file can cost.
    struct stat st {};
    for (auto _ : state)
        benchmark::DoNotOptimize(::stat(tmp.file.c_str(), &st));
}
BENCHMARK(Baseline_Stat);

void ReloadIfNeededUnchanged10k(benchmark::State& state)
{
    TempFile tmp;
    TCommandDB db(tmp.file);
    BuildCommands(db.Commands(), 10000);
    db.SaveToDisk();
    // The file is loaded straight after it is saved, so the timed loop starts from a database that
    // matches the file on disk.
    db.LoadFromDisk();
    int64_t reloads = 0;
    // The return values are summed, so the counter shows how many calls did a reload.
    for (auto _ : state)
        reloads += db.ReloadIfNeeded();
    // Any reload would mean a read of the file.
    state.counters["reloads"] = double(reloads);
}
BENCHMARK(ReloadIfNeededUnchanged10k);

} // namespace

BENCHMARK_MAIN();
