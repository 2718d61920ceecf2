/*
 * Replays a recorded HID trace in place of real controllers. LoadHidReplay reads the trace lines
 * of one process of one program into a stream of events per controller. TReplay then serves those
 * streams to backends and channels: each feature exchange must match the next recorded one for its
 * interface. Enumerations and hotplug news are released only once every exchange recorded before
 * them has been played and every delivered input report has been handed on. Input reports reach
 * readers through eventfd-backed queues. The first mismatch ends the replay for all controllers,
 * and a replay clock follows the recording's timestamps for ReplayTickMs and ReplaySleepMs.
 */
#include "hid/HidReplay.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sys/eventfd.h>
#include <unistd.h>

#include "hid/HidTrace.h"
#include "platform/QuotedText.h"

namespace tvx::hid {

namespace {

// One recorded event of a controller's run.
struct TEvent {
    // Enum, EnumFailed and Monitor act as barriers in TReplay; Set and Get are exchanges matched
    // per interface; Input and InputEnd go to input readers.
    enum TKind { Enum, EnumFailed, Monitor, Set, Get, Input, InputEnd } Kind;
    int Line = 0;
    uint64_t TimeMs = 0;
    std::string Text;           // the line after its run tag, for messages
    std::string Id;             // exchanges and input reports
    std::vector<uint8_t> Bytes; // sent (SET), answered (GET), read (IN)
    // The report length from "len N"; the parser checks it against Bytes for every SET, every IN,
    // and every GET that carries bytes.
    size_t Length = 0;
    int Code = 0; // failures
    std::string Reason;
    std::vector<THidAttributes> List; // ENUM
    THidMonitorNews News;             // MONITOR
    // Set once the program has consumed the event; Verdict and NextLine look for the first event
    // where it is still false.
    bool Played = false;
};

// An open input channel's queue, filled by the replay, emptied by ReadInput.
struct TInputQueue {
    int Fd = -1; // readable while Reports is not empty (or the replay ended)
    int Stream = 0;
    std::deque<const TEvent*> Reports;
    bool Ended = false;
    // Counted in the stream's InFlight until the next ReadInput call or CloseReader takes it off.
    bool Outstanding = false; // the last report read is not yet handed on
    // Wake adds one to the eventfd counter and Quiet reads it back to zero, so the fd polls
    // readable from a Wake until the next Quiet.
    TInputQueue() : Fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~TInputQueue() { close(Fd); }
    void Wake()
    {
        uint64_t one = 1;
        ssize_t r = write(Fd, &one, sizeof one);
        (void)r;
    }
    void Quiet()
    {
        uint64_t v;
        ssize_t r = read(Fd, &v, sizeof v);
        (void)r;
    }
};

// What one controller did in the recording, and how far the replay is.
struct TStream {
    int Controller = 0;
    std::vector<TEvent> Events;
    // The front index of each deque is the next exchange the program must match for that
    // interface, so exchanges with different interfaces may interleave in any order.
    std::map<std::string, std::deque<size_t>> Exchanges; // per interface, in order
    std::vector<size_t> Barriers;                        // ENUM and MONITOR events
    std::vector<size_t> Inputs;                          // IN events
    size_t NextBarrier = 0, NextInput = 0;
    size_t FirstOpenExchange = 0; // no unplayed exchange before this event
    // The interface list of the last played ENUM, which Enumerate returns again whenever no
    // enumeration is due.
    std::vector<THidAttributes> Present;
    std::map<std::string, std::deque<const TEvent*>> Pending; // inputs without a reader yet
    // One open queue per interface Id; a later OpenReader for the same Id replaces the entry.
    std::map<std::string, std::shared_ptr<TInputQueue>> Readers;
    // Input reports given to a reader and not yet handed on by it: news that
    // follows them waits, so a program sees a report before the unplug after it.
    size_t InFlight = 0;
    // The program polls this eventfd for hotplug news; MonitorWoken keeps Settle from writing it
    // again before DrainMonitor reads it.
    int MonitorFd = -1;
    bool MonitorWoken = false;
    bool Taken = false;
    size_t ExchangeCount = 0, ExchangesPlayed = 0;
};

class TReplay;
// The replay whose clock ReplayTickMs and ReplaySleepMs use; it is read and replaced only under
// gCurrentLock.
std::shared_ptr<TReplay> gCurrent;
std::mutex gCurrentLock;
std::atomic<bool> gCurrentSet{false}; // asked on every device command: no lock

class TReplay : public THidReplay, public std::enable_shared_from_this<TReplay> {
public:
    TReplay(std::string path, std::vector<TStream> streams)
        : FPath(std::move(path)), FStreams(std::move(streams))
    {
        for (TStream& s : FStreams) {
            s.MonitorFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
            // Sorts each event index into exchanges, inputs or barriers, keeping recording order
            // within each list.
            for (size_t i = 0; i < s.Events.size(); ++i) {
                const TEvent& e = s.Events[i];
                if (e.Kind == TEvent::Set || e.Kind == TEvent::Get) {
                    s.Exchanges[e.Id].push_back(i);
                    ++s.ExchangeCount;
                } else if (e.Kind == TEvent::Input || e.Kind == TEvent::InputEnd) {
                    s.Inputs.push_back(i);
                } else {
                    s.Barriers.push_back(i);
                }
            }
            // Delivers input reports recorded ahead of the first exchange and barrier, and wakes
            // the monitor fd if a MONITOR comes first.
            Settle(s);
        }
        // The clock starts at the first event of the lowest-numbered controller, not at the
        // earliest event across streams.
        if (!FStreams.empty() && !FStreams[0].Events.empty()) FNowMs = FStreams[0].Events[0].TimeMs;
    }
    ~TReplay() override
    {
        for (TStream& s : FStreams)
            close(s.MonitorFd);
    }

    void SetLoud(bool loud) { FLoud = loud; }
    const std::string& Path() const { return FPath; }

    // --- THidReplay

    std::string Difference() const override
    {
        std::lock_guard<std::mutex> g(FLock);
        return FDifference;
    }

    std::string Verdict() const override
    {
        std::lock_guard<std::mutex> g(FLock);
        // A recorded difference outranks an early end: it is the first thing that went wrong.
        if (!FDifference.empty()) return FDifference;
        for (const TStream& s : FStreams) {
            for (const TEvent& e : s.Events) {
                // Only unplayed exchanges fail the verdict; unplayed input reports, enumerations
                // or news at the end of the recording do not.
                if (e.Played || (e.Kind != TEvent::Set && e.Kind != TEvent::Get)) continue;
                return Where(e) + ": the program ended before the recording did (" +
                       std::to_string(s.ExchangesPlayed) + " of " + std::to_string(s.ExchangeCount) +
                       " exchanges played" +
                       (s.Taken ? "" : ", the program never opened this HID controller") +
                       "); the next recorded one:\n  " + e.Text;
            }
        }
        return {};
    }

    size_t Played() const override
    {
        std::lock_guard<std::mutex> g(FLock);
        size_t n = 0;
        for (const TStream& s : FStreams)
            n += s.ExchangesPlayed;
        return n;
    }

    size_t Recorded() const override
    {
        // ExchangeCount is written only in the constructor, so this sum takes no lock.
        size_t n = 0;
        for (const TStream& s : FStreams)
            n += s.ExchangeCount;
        return n;
    }

    // --- For the backends

    int TakeStream()
    {
        std::lock_guard<std::mutex> g(FLock);
        // Streams are handed out one per backend in controller-number order and never given back;
        // -1 once all are taken, which Enumerate turns into a difference.
        for (size_t i = 0; i < FStreams.size(); ++i)
            if (!FStreams[i].Taken) {
                FStreams[i].Taken = true;
                return int(i);
            }
        return -1;
    }

    std::vector<THidAttributes> Enumerate(int stream)
    {
        std::unique_lock<std::mutex> g(FLock);
        if (stream < 0) {
            Differ("the program opened more HID controllers than the recording holds (" +
                   std::to_string(FStreams.size()) + ")");
            return {};
        }
        TStream& s = FStreams[size_t(stream)];
        if (!FDifference.empty()) return {};
        // Head yields an event only when every exchange before it was played and no input is in
        // flight; otherwise the program gets the previous list again.
        if (const TEvent* e = Head(s); e && (e->Kind == TEvent::Enum || e->Kind == TEvent::EnumFailed)) {
            Play(s, s.Barriers[s.NextBarrier++]);
            // A failed enumeration still counts as played before its recorded error is thrown; the
            // unique_lock releases FLock as the exception leaves.
            if (e->Kind == TEvent::EnumFailed) {
                Settle(s);
                throw EHidError(e->Reason, e->Code);
            }
            s.Present = e->List;
            Settle(s);
        }
        return s.Present;
    }

    // MonitorFd is set in the constructor and never changed, so it is read without the lock.
    int MonitorFd(int stream) const { return stream < 0 ? -1 : FStreams[size_t(stream)].MonitorFd; }

    THidMonitorNews DrainMonitor(int stream)
    {
        std::lock_guard<std::mutex> g(FLock);
        THidMonitorNews news;
        if (stream < 0) return news;
        TStream& s = FStreams[size_t(stream)];
        uint64_t v;
        // Reading the eventfd resets its counter so it stops polling readable; a later Settle or
        // Differ writes it again.
        ssize_t r = read(s.MonitorFd, &v, sizeof v);
        (void)r;
        s.MonitorWoken = false;
        if (!FDifference.empty()) {
            // Once, so the program sees every device go and winds down.
            if (!FToldGone.count(stream)) news.Rescan = true;
            FToldGone.insert(stream);
            return news;
        }
        // If no MONITOR is due yet the news stays empty; Settle writes the fd again once one
        // becomes due.
        if (const TEvent* e = Head(s); e && e->Kind == TEvent::Monitor) {
            Play(s, s.Barriers[s.NextBarrier++]);
            news = e->News;
            Settle(s);
        }
        return news;
    }

    THidStatus Exchange(int stream, bool set, const std::string& id, uint8_t* report, size_t length)
    {
        std::lock_guard<std::mutex> g(FLock);
        if (!FDifference.empty() || stream < 0) {
            // A GET caller receives a zeroed buffer rather than whatever it passed in.
            if (!set) std::fill(report, report + length, 0);
            return THidStatus::FromErrno(ENODEV);
        }
        TStream& s = FStreams[size_t(stream)];
        // The program's request in the trace's own form, so both can stand side by side in a
        // difference message.
        const std::string asked = std::string(set ? "SET " : "GET ") + id + " len " + std::to_string(length) +
                                  (set ? ": " + THidTrace::Hex(report, length) : std::string());
        auto q = s.Exchanges.find(id);
        if (q == s.Exchanges.end() || q->second.empty()) {
            Differ(NextLine(s) + ": the recording has no more exchanges with " + id +
                   ", but the program sent\n  " + asked);
            return THidStatus::FromErrno(ENODEV);
        }
        const TEvent& e = s.Events[q->second.front()];
        std::string why;
        // Checked in order: direction first, then length, then for a SET the bytes.
        if ((e.Kind == TEvent::Set) != set)
            why = set ? "the recording reads a reply here" : "the recording sends a report here";
        else if (e.Length != length)
            why = "the report length differs";
        else if (set && !std::equal(e.Bytes.begin(), e.Bytes.end(), report)) {
            // Lengths already match here, so std::equal reads length bytes of report; e.g.
            // recorded 01 02 03 and sent 01 02 07 give at = 2, "byte 2 differs".
            size_t at = 0;
            while (at < length && e.Bytes[at] == report[at])
                ++at;
            why = "byte " + std::to_string(at) + " differs";
        }
        if (!why.empty()) {
            Differ(Where(e) + ": the program's exchange differs from the recording (" + why +
                   ")\n  recorded: " + e.Text + "\n  program:  " + asked);
            // FDifference is now set, so every later Exchange, OpenReader and DrainMonitor sees
            // the replay as ended.
            if (!set) std::fill(report, report + length, 0);
            return THidStatus::FromErrno(ENODEV);
        }
        q->second.pop_front();
        // The event's index is recovered from its address inside Events.
        Play(s, size_t(&e - s.Events.data()));
        ++s.ExchangesPlayed;
        // Only a successful GET copies recorded bytes; a failed GET leaves the buffer as the
        // program passed it.
        if (!set && e.Code == 0) std::copy(e.Bytes.begin(), e.Bytes.end(), report);
        Settle(s);
        // A recorded failure counts as played and is returned with its recorded errno and text.
        if (e.Code == 0) return {};
        THidStatus st;
        st.Code = e.Code;
        st.Text = e.Reason;
        return st;
    }

    std::shared_ptr<TInputQueue> OpenReader(int stream, const std::string& id)
    {
        std::lock_guard<std::mutex> g(FLock);
        auto q = std::make_shared<TInputQueue>();
        // With no stream, or after a difference, the queue is born ended and woken, so the first
        // ReadInput returns -ENODEV at once.
        if (stream < 0 || !FDifference.empty()) {
            q->Ended = true;
            q->Wake();
            return q;
        }
        TStream& s = FStreams[size_t(stream)];
        q->Stream = stream;
        s.Readers[id] = q;
        // Reports that became due before any reader opened are handed over now and start counting
        // in InFlight; while pending they did not hold back barriers.
        for (const TEvent* e : s.Pending[id])
            q->Reports.push_back(e);
        s.InFlight += q->Reports.size();
        s.Pending.erase(id);
        if (!q->Reports.empty()) q->Wake();
        return q;
    }

    void CloseReader(int stream, const std::string& id, const std::shared_ptr<TInputQueue>& q)
    {
        std::lock_guard<std::mutex> g(FLock);
        if (stream < 0) return;
        TStream& s = FStreams[size_t(stream)];
        // Only the registered queue is removed, so closing a queue already replaced by a later
        // OpenReader of the same Id leaves the newer one alone. Its unread reports are dropped
        // without being marked played.
        if (auto it = s.Readers.find(id); it != s.Readers.end() && it->second == q) {
            s.Readers.erase(it);
            s.InFlight -= q->Reports.size() + (q->Outstanding ? 1 : 0);
            q->Reports.clear();
            q->Outstanding = false;
            Settle(s);
            // InFlight may have dropped, so SleepMs waiters re-check their condition.
            FHandedOn.notify_all();
        }
    }

    ssize_t ReadInput(const std::shared_ptr<TInputQueue>& q, uint8_t* buf, size_t length, int stopFd)
    {
        {
            // Back for more: the report read before is with the program.
            std::lock_guard<std::mutex> g(FLock);
            // The report returned by the previous call counts as handed on only when the reader
            // comes back; this release may let a waiting ENUM or MONITOR become due.
            if (q->Outstanding) {
                q->Outstanding = false;
                TStream& s = FStreams[size_t(q->Stream)];
                --s.InFlight;
                Settle(s);
                FHandedOn.notify_all();
            }
        }
        for (;;) {
            // Zero or negative results from WaitForInput are returned to the caller unchanged.
            int w = WaitForInput(q->Fd, stopFd);
            if (w <= 0) return w;
            std::lock_guard<std::mutex> g(FLock);
            if (!q->Reports.empty()) {
                const TEvent* e = q->Reports.front();
                q->Reports.pop_front();
                q->Outstanding = true;
                // Quieting a drained queue stops the fd polling readable with nothing queued; an
                // ended queue is left readable so every later read returns at once.
                if (q->Reports.empty() && !q->Ended) q->Quiet();
                // Queues hold const pointers into the stream's Events; the cast only marks the
                // event played.
                const_cast<TEvent*>(e)->Played = true;
                FNowMs = std::max(FNowMs, e->TimeMs);
                // An input end returns its recorded errno negated, or -ENODEV when it recorded 0;
                // it still sets Outstanding, so the next call releases it from InFlight.
                if (e->Kind == TEvent::InputEnd) return -ssize_t(e->Code ? e->Code : ENODEV);
                // A longer recorded report is cut to the caller's buffer, and the return value is
                // the number of bytes copied.
                const size_t n = std::min(length, e->Bytes.size());
                std::copy(e->Bytes.begin(), e->Bytes.begin() + ptrdiff_t(n), buf);
                return ssize_t(n);
            }
            if (q->Ended) return -ENODEV;
            // Woken with nothing queued: the counter is cleared and the wait starts again.
            q->Quiet();
        }
    }

    uint32_t TickMs()
    {
        std::lock_guard<std::mutex> g(FLock);
        // Truncated to 32 bits, so the tick wraps after about 49.7 days of recording time.
        return uint32_t(FNowMs);
    }
    // What the recording saw during a pause arrives during the replay's:
    // input reports on their way to the program are handed on first (a
    // reading thread takes real time), then the recording's time moves on.
    void SleepMs(uint32_t ms)
    {
        std::unique_lock<std::mutex> g(FLock);
        // Waits at most two seconds; if a reader never comes back, the clock moves on anyway.
        FHandedOn.wait_for(g, std::chrono::seconds(2), [this] {
            return std::all_of(FStreams.begin(), FStreams.end(),
                               [](const TStream& s) { return s.InFlight == 0; });
        });
        // E.g. FNowMs 1000 and SleepMs(250) give 1250; a later event stamped 1200 leaves it at
        // 1250, since Play keeps the maximum.
        FNowMs += ms;
    }

private:
    std::string Where(const TEvent& e) const { return FPath + " line " + std::to_string(e.Line); }

    std::string NextLine(const TStream& s) const
    {
        for (const TEvent& e : s.Events)
            if (!e.Played) return Where(e);
        return FPath + " (at its end)";
    }

    // The next ENUM or MONITOR, when every exchange recorded before it was played.
    const TEvent* Head(const TStream& s) const
    {
        if (s.NextBarrier >= s.Barriers.size()) return nullptr;
        const size_t at = s.Barriers[s.NextBarrier];
        // FirstOpenExchange > at means no unplayed exchange lies below index at; InFlight == 0
        // means every delivered report was handed on.
        return s.FirstOpenExchange > at && s.InFlight == 0 ? &s.Events[at] : nullptr;
    }

    void Play(TStream& s, size_t index)
    {
        TEvent& e = s.Events[index];
        e.Played = true;
        // The clock never moves back, even when streams interleave out of timestamp order.
        FNowMs = std::max(FNowMs, e.TimeMs);
    }

    // After each step: how far the exchanges got, which input reports are
    // due, and whether hotplug news waits for the program.
    void Settle(TStream& s)
    {
        // Stops at the first unplayed exchange, or at Events.size() once all are played.
        while (s.FirstOpenExchange < s.Events.size()) {
            const TEvent& e = s.Events[s.FirstOpenExchange];
            if ((e.Kind == TEvent::Set || e.Kind == TEvent::Get) && !e.Played) break;
            ++s.FirstOpenExchange;
        }
        const size_t barrier =
            s.NextBarrier < s.Barriers.size() ? s.Barriers[s.NextBarrier] : s.Events.size();
        while (s.NextInput < s.Inputs.size()) {
            const size_t at = s.Inputs[s.NextInput];
            // E.g. events 0 SET, 1 IN, 2 MONITOR, 3 IN: after the SET plays, FirstOpenExchange
            // reaches 4 and the barrier is 2, so the IN at 1 is delivered and the one at 3 waits
            // for the MONITOR.
            if (at > s.FirstOpenExchange || at > barrier) break;
            const TEvent* e = &s.Events[at];
            ++s.NextInput;
            if (auto r = s.Readers.find(e->Id); r != s.Readers.end()) {
                r->second->Reports.push_back(e);
                r->second->Wake();
                // Only reports given to an open reader count in InFlight; pending ones never hold
                // back a barrier.
                ++s.InFlight;
            } else {
                s.Pending[e->Id].push_back(e);
            }
        }
        const TEvent* head = Head(s);
        // The fd is written once per due MONITOR; DrainMonitor clears MonitorWoken when it reads
        // it.
        if (head && head->Kind == TEvent::Monitor && !s.MonitorWoken) {
            s.MonitorWoken = true;
            uint64_t one = 1;
            ssize_t r = write(s.MonitorFd, &one, sizeof one);
            (void)r;
        }
    }

    // The first difference ends the replay: every device is gone from now on.
    void Differ(const std::string& what)
    {
        // Only the first difference is kept and printed.
        if (!FDifference.empty()) return;
        FDifference = what;
        if (FLoud) std::fprintf(stderr, "tarnvox: HID replay of %s\n", what.c_str());
        for (TStream& s : FStreams) {
            uint64_t one = 1;
            // Waking every monitor fd makes the program drain it and get the one Rescan; ending
            // every reader makes blocked reads return -ENODEV.
            ssize_t r = write(s.MonitorFd, &one, sizeof one);
            (void)r;
            for (auto& [id, q] : s.Readers) {
                q->Ended = true;
                q->Wake();
            }
        }
    }

    std::string FPath;
    mutable std::mutex FLock;
    // SleepMs waits on it; CloseReader and ReadInput notify it after lowering InFlight.
    std::condition_variable FHandedOn; // a stream's InFlight went down
    std::vector<TStream> FStreams;
    std::string FDifference;
    // Streams already given their Rescan after a difference.
    std::set<int> FToldGone;
    // Replay time in the recording's milliseconds, moved only by Play, ReadInput and SleepMs.
    uint64_t FNowMs = 0;
    bool FLoud = false;
};

class TReplayFeature : public THidChannel {
public:
    TReplayFeature(std::shared_ptr<TReplay> r, int stream, std::string id)
        : FReplay(std::move(r)), FStream(stream), FId(std::move(id))
    {
    }
    THidStatus SetFeature(const uint8_t* report, size_t length) override
    {
        // Exchange writes into report only when set is false, so the buffer cast here is only
        // read.
        return FReplay->Exchange(FStream, true, FId, const_cast<uint8_t*>(report), length);
    }
    THidStatus GetFeature(uint8_t* report, size_t length) override
    {
        return FReplay->Exchange(FStream, false, FId, report, length);
    }
    // Feature channels carry no input reports.
    ssize_t ReadInput(uint8_t*, size_t, int) override { return -EINVAL; }

private:
    std::shared_ptr<TReplay> FReplay;
    int FStream;
    std::string FId;
};

class TReplayInput : public THidChannel {
public:
    // FQueue is declared after FReplay, FStream and FId, so they are initialised before OpenReader
    // uses them; the member order must stay.
    TReplayInput(std::shared_ptr<TReplay> r, int stream, std::string id)
        : FReplay(std::move(r)), FStream(stream), FId(std::move(id)),
          FQueue(FReplay->OpenReader(FStream, FId))
    {
    }
    // Unregisters the queue and takes its unread and outstanding reports off InFlight, which may
    // release a waiting barrier.
    ~TReplayInput() override { FReplay->CloseReader(FStream, FId, FQueue); }
    THidStatus SetFeature(const uint8_t*, size_t) override { return THidStatus::FromErrno(EINVAL); }
    THidStatus GetFeature(uint8_t*, size_t) override { return THidStatus::FromErrno(EINVAL); }
    ssize_t ReadInput(uint8_t* buf, size_t length, int stopFd) override
    {
        return FReplay->ReadInput(FQueue, buf, length, stopFd);
    }

private:
    std::shared_ptr<TReplay> FReplay;
    int FStream;
    std::string FId;
    std::shared_ptr<TInputQueue> FQueue;
};

class TReplayBackend : public THidBackend {
public:
    explicit TReplayBackend(std::shared_ptr<TReplay> r)
        : FReplay(std::move(r)), FStream(FReplay->TakeStream())
    {
    }
    std::string Name() const override { return "replay"; }
    std::vector<THidAttributes> Enumerate() override { return FReplay->Enumerate(FStream); }
    int MonitorFd() override { return FReplay->MonitorFd(FStream); }
    THidMonitorNews DrainMonitor() override { return FReplay->DrainMonitor(FStream); }
    std::unique_ptr<THidChannel> OpenFeature(const THidAttributes& a) override
    {
        // The interface's InstanceId must equal the Id recorded for its exchanges.
        return std::make_unique<TReplayFeature>(FReplay, FStream, a.InstanceId);
    }
    std::unique_ptr<THidChannel> OpenInput(const THidAttributes& a) override
    {
        return std::make_unique<TReplayInput>(FReplay, FStream, a.InstanceId);
    }

private:
    std::shared_ptr<TReplay> FReplay;
    int FStream;
};

// ---------------------------------------------------------------------------
// Reading a trace

class TParser {
public:
    TParser(const std::string& path) : FPath(path) {}

    [[noreturn]] void Fail(int line, const std::string& why) const
    {
        throw EHidError("HID replay: " + FPath + (line ? " line " + std::to_string(line) : std::string()) +
                            ": " + why,
                        EINVAL);
    }

    // Pairs of hex digits separated by spaces, "*N" repeating the pair before it and "+N zero
    // bytes" appending zeros: "01 ff*3 +2 zero bytes" gives 01 ff ff ff 00 00.
    static std::vector<uint8_t> Hex(const std::string& text, bool& ok)
    {
        std::vector<uint8_t> out;
        ok = true;
        size_t i = 0;
        while (i < text.size()) {
            if (text[i] == ' ') {
                ++i;
                continue;
            }
            if (text[i] == '+') {
                size_t zeros = 0;
                // The zero run ends the text; anything after it is ignored. Counts above 65536
                // fail.
                if (std::sscanf(text.c_str() + i, "+%zu zero bytes", &zeros) != 1 || zeros > 65536) {
                    ok = false;
                    return out;
                }
                out.insert(out.end(), zeros, 0);
                break;
            }
            unsigned v = 0;
            // Both characters are checked as hex digits, since %2x alone would accept a single
            // digit or a sign.
            if (i + 2 > text.size() || std::sscanf(text.substr(i, 2).c_str(), "%2x", &v) != 1 ||
                !std::isxdigit(uint8_t(text[i])) || !std::isxdigit(uint8_t(text[i + 1]))) {
                ok = false;
                return out;
            }
            i += 2;
            size_t count = 1;
            if (i < text.size() && text[i] == '*') {
                int used = 0;
                // %n gives the characters "*N" used; a count of 0 drops the byte entirely.
                if (std::sscanf(text.c_str() + i, "*%zu%n", &count, &used) != 1 || count > 65536) {
                    ok = false;
                    return out;
                }
                i += size_t(used);
            }
            out.insert(out.end(), count, uint8_t(v));
        }
        return out;
    }

    // "errno 19 (No such device)"
    bool Failure(std::string text, TEvent& e) const
    {
        int code = 0, used = 0;
        // used stays 0 unless the "(" matched, because %n is reached only then.
        if (std::sscanf(text.c_str(), "errno %d (%n", &code, &used) != 1 || used == 0) return false;
        // The last ')' closes the reason, so the reason may itself hold parentheses.
        const size_t close = text.rfind(')');
        if (close == std::string::npos || close < size_t(used)) return false;
        e.Code = code;
        e.Reason = text.substr(size_t(used), close - size_t(used));
        return true;
    }

    void Exchange(int line, const std::string& rest, TEvent& e) const
    {
        // "SET id len N: hex" | "SET id len N failed: errno C (T): hex" | "GET id len N failed: errno C (T)"
        const bool set = rest.rfind("SET ", 0) == 0;
        e.Kind = set ? TEvent::Set : TEvent::Get;
        const size_t len = rest.find(" len ");
        if (len == std::string::npos) Fail(line, "no report length");
        // The Id is everything between "SET " or "GET " and " len ".
        e.Id = rest.substr(4, len - 4);
        size_t used = 0;
        try {
            e.Length = std::stoul(rest.substr(len + 5), &used);
        } catch (...) {
            Fail(line, "no report length");
        }
        std::string tail = rest.substr(len + 5 + used);
        std::string hex;
        if (tail.rfind(": ", 0) == 0) {
            hex = tail.substr(2);
        } else if (tail.rfind(" failed: ", 0) == 0) {
            std::string f = tail.substr(9);
            if (set) {
                const size_t colon = f.rfind("): ");
                if (colon == std::string::npos) Fail(line, "a failed report without its bytes");
                hex = f.substr(colon + 3);
                f = f.substr(0, colon + 1);
            }
            if (!Failure(f, e)) Fail(line, "a failure without its errno");
        } else {
            Fail(line, "neither bytes nor a failure");
        }
        // A failed GET has no bytes; a successful GET with an empty byte list keeps Bytes empty
        // without the length check.
        if (!hex.empty() || set) {
            bool ok = false;
            e.Bytes = Hex(hex, ok);
            if (!ok || e.Bytes.size() != e.Length) Fail(line, "the bytes do not match the report length");
        }
    }

    THidAttributes Interface(int line, std::string text) const
    {
        THidAttributes a;
        try {
            // TakeQuotedText takes the quoted Id from the front of text; its std::invalid_argument
            // is turned into a line failure below.
            a.InstanceId = TakeQuotedText(text);
            unsigned vid, pid, in, feat, page, usage;
            char numbered[8] = {};
            int used = 0;
            // %n is not counted in the return value, so 7 means every field parsed; IDs and usages
            // are hex, report lengths decimal.
            if (std::sscanf(text.c_str(),
                            " vendor %4x product %4x input %u feature %u usage %4x:%4x numbered %3s%n", &vid,
                            &pid, &in, &feat, &page, &usage, numbered, &used) != 7)
                Fail(line, "an interface without its IDs and report lengths");
            a.VendorID = uint16_t(vid);
            a.ProductID = uint16_t(pid);
            a.InputReportLength = uint16_t(in);
            a.FeatureReportLength = uint16_t(feat);
            a.UsagePage = uint16_t(page);
            a.Usage = uint16_t(usage);
            // Anything but "yes", such as "no", means unnumbered reports.
            a.NumberedReports = std::string(numbered) == "yes";
            text.erase(0, size_t(used));
            const std::pair<const char*, std::string*> texts[] = {{" parent ", &a.ParentId},
                                                                  {" name ", &a.ProductName},
                                                                  {" serial ", &a.SerialNumber},
                                                                  {" manufacturer ", &a.Manufacturer},
                                                                  {" path ", &a.Path}};
            // The five keys must follow in this fixed order, each one present.
            for (auto& [key, field] : texts) {
                if (text.rfind(key, 0) != 0) Fail(line, std::string("an interface without") + key);
                // Erasing one character fewer than the key leaves its trailing space in front of
                // the quoted value.
                text.erase(0, std::strlen(key) - 1);
                *field = TakeQuotedText(text);
            }
        } catch (const std::invalid_argument& e) {
            Fail(line, e.what());
        }
        return a;
    }

    THidMonitorNews Monitor(int line, std::string text) const
    {
        THidMonitorNews n;
        try {
            // Items repeat in any order until the text is used up, e.g. ` removed "a" added "b"
            // rescan`.
            while (!text.empty()) {
                if (text.rfind(" rescan", 0) == 0) {
                    n.Rescan = true;
                    text.erase(0, 7);
                } else if (text.rfind(" removed ", 0) == 0) {
                    text.erase(0, 8);
                    n.Removed.push_back(TakeQuotedText(text));
                } else if (text.rfind(" added ", 0) == 0) {
                    text.erase(0, 6);
                    n.Added.push_back(TakeQuotedText(text));
                } else {
                    Fail(line, "unknown hotplug news" + text);
                }
            }
        } catch (const std::invalid_argument& e) {
            Fail(line, e.what());
        }
        return n;
    }

    std::string FPath;
};

} // namespace

std::shared_ptr<THidReplay> LoadHidReplay(const std::string& path, const std::string& program)
{
    TParser p(path);
    std::ifstream in(path);
    // strerror and the error code both come from errno as the open failed.
    if (!in) throw EHidError("HID replay: cannot read " + path + ": " + std::strerror(errno), errno);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);

    // The run: the first process of that program; its controllers in order.
    std::string pid;
    std::set<std::string> programs;
    std::map<int, int> controllers; // controller number -> line of its header
    for (size_t i = 0; i < lines.size(); ++i) {
        char name[256] = {}, backend[64] = {};
        unsigned long proc = 0;
        int controller = 0;
        if (std::sscanf(lines[i].c_str(),
                        "# tarnvox HID trace 2: program %255[^,], process %lu, controller %d, backend %63s",
                        name, &proc, &controller, backend) != 4)
            continue;
        programs.insert(name);
        // The first header whose program matches fixes the process; an empty program takes the
        // first header of any program.
        if (pid.empty() && (program.empty() || program == name)) pid = std::to_string(proc);
        // emplace keeps the first header line for each controller number of the chosen process.
        if (pid == std::to_string(proc)) controllers.emplace(controller, int(i + 1));
    }
    // No header at all: the file is not a trace of this form.
    if (programs.empty())
        p.Fail(
            0,
            "not a replayable HID trace (traces of this form are written by Tarnvox 2.2 and later: record it "
            "again with TARNVOX_HID_TRACE)");
    if (pid.empty()) {
        std::string all;
        for (auto& n : programs)
            all += (all.empty() ? "" : ", ") + n;
        p.Fail(0, "holds no run of " + program + " (it holds runs of " + all + ")");
    }

    std::vector<TStream> streams;
    std::map<int, size_t> byController;
    // std::map iterates by controller number, so streams and TakeStream follow that order.
    for (auto& [number, line] : controllers) {
        byController[number] = streams.size();
        streams.emplace_back();
        streams.back().Controller = number;
    }
    uint64_t dayMs = 0, lastMs = 0;
    bool first = true;
    std::map<size_t, size_t> awaitedInterfaces; // stream -> IFACE lines its last ENUM still needs
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        const int lineNo = int(i + 1);
        if (l.empty() || l[0] == '#') continue;
        unsigned h, m, sec, us;
        char tag[48] = {};
        int used = 0;
        // A line reads "HH:MM:SS.uuuuuu TAG rest"; the %n after the trailing space makes rest
        // start at the event word.
        if (std::sscanf(l.c_str(), "%2u:%2u:%2u.%6u %47s %n", &h, &m, &sec, &us, tag, &used) != 5 ||
            used == 0)
            p.Fail(lineNo, "not a trace line");
        const std::string t = tag;
        const size_t dot = t.find('.');
        // The tag is "pid.controller"; lines of other processes are skipped.
        if (dot == std::string::npos || t.substr(0, dot) != pid) continue;
        auto sIt = byController.find(std::atoi(t.c_str() + dot + 1));
        if (sIt == byController.end()) p.Fail(lineNo, "a line of controller " + t + " without its header");
        TStream& s = streams[sIt->second];

        // E.g. 01:02:03.456789 gives ((1*60+2)*60+3)*1000 + 456 = 3723456 ms.
        uint64_t ms = ((uint64_t(h) * 60 + m) * 60 + sec) * 1000 + us / 1000;
        // A time more than 12 hours before the last one means midnight passed: 00:00:00.100 after
        // 23:59:59.900 becomes 86400100.
        if (!first && ms + dayMs + 12ull * 3600 * 1000 < lastMs)
            dayMs += 24ull * 3600 * 1000; // past midnight
        first = false;
        // lastMs is shared by all controllers of the run, so the day count follows the trace as a
        // whole.
        lastMs = ms + dayMs;

        const std::string rest = l.substr(size_t(used));
        TEvent e;
        e.Line = lineNo;
        e.TimeMs = lastMs;
        e.Text = rest;
        auto starts = [&](const char* k) { return rest.rfind(k, 0) == 0; };
        // operator[] starts a stream's count at 0 on its first line.
        size_t& awaited = awaitedInterfaces[sIt->second];
        if (awaited > 0) {
            if (!starts("IFACE ")) p.Fail(lineNo, "an enumeration's interface expected");
            // IFACE lines attach to the stream's last event, the ENUM that announced them.
            s.Events.back().List.push_back(p.Interface(lineNo, rest.substr(6)));
            --awaited;
            continue;
        }
        // "ENUM failed: " is tested before "ENUM ", which is its prefix.
        if (starts("ENUM failed: ")) {
            e.Kind = TEvent::EnumFailed;
            if (!p.Failure(rest.substr(13), e)) p.Fail(lineNo, "a failure without its errno");
        } else if (starts("ENUM ")) {
            e.Kind = TEvent::Enum;
            unsigned long n = 0;
            if (std::sscanf(rest.c_str(), "ENUM %lu interfaces", &n) != 1 || n > 4096)
                p.Fail(lineNo, "an enumeration without its count");
            awaited = n;
        } else if (starts("MONITOR")) {
            e.Kind = TEvent::Monitor;
            e.News = p.Monitor(lineNo, rest.substr(7));
        } else if (starts("SET ") || starts("GET ")) {
            if (rest.find(" refused: ") != std::string::npos) continue; // never reached the backend
            p.Exchange(lineNo, rest, e);
        } else if (starts("IN  ")) {
            const size_t len = rest.find(" len ");
            const size_t ended = rest.find(" ended: ");
            // " ended: " ahead of any " len " marks the end of an input channel rather than a
            // report.
            if (ended != std::string::npos && (len == std::string::npos || ended < len)) {
                e.Kind = TEvent::InputEnd;
                e.Id = rest.substr(4, ended - 4);
                if (!p.Failure(rest.substr(ended + 8), e)) p.Fail(lineNo, "an end without its errno");
            } else {
                e.Kind = TEvent::Input;
                // The search for ": " starts at " len ", so a ": " inside the Id is passed over.
                const size_t colon = rest.find(": ", len == std::string::npos ? 0 : len);
                if (len == std::string::npos || colon == std::string::npos)
                    p.Fail(lineNo, "an input report without its bytes");
                e.Id = rest.substr(4, len - 4);
                e.Length = std::strtoul(rest.c_str() + len + 5, nullptr, 10);
                bool ok = false;
                e.Bytes = TParser::Hex(rest.substr(colon + 2), ok);
                if (!ok || e.Bytes.size() != e.Length)
                    p.Fail(lineNo, "the bytes do not match the report length");
            }
        } else if (starts("ARRIVAL ") || starts("REMOVAL ") || starts("GONE ") || starts("READ ")) {
            continue; // what the controller did with it: it will do so again
        } else {
            p.Fail(lineNo, "unknown event: " + rest.substr(0, rest.find(' ')));
        }
        s.Events.push_back(std::move(e));
    }
    // An ENUM at the end of the trace still awaiting interfaces fails at the last line.
    for (auto& [stream, awaited] : awaitedInterfaces)
        if (awaited) p.Fail(int(lines.size()), "the last enumeration lacks interfaces");
    return std::make_shared<TReplay>(path, std::move(streams));
}

std::unique_ptr<THidBackend> CreateReplayBackend(const std::shared_ptr<THidReplay>& replay)
{
    // Only replays made by LoadHidReplay are TReplay objects.
    auto r = std::dynamic_pointer_cast<TReplay>(replay);
    if (!r) throw EHidError("HID replay: not a replay of LoadHidReplay", EINVAL);
    return std::make_unique<TReplayBackend>(r);
}

void SetCurrentHidReplay(std::shared_ptr<THidReplay> replay)
{
    std::lock_guard<std::mutex> g(gCurrentLock);
    // A null replay, or one not made by LoadHidReplay, clears the current replay.
    gCurrent = std::dynamic_pointer_cast<TReplay>(replay);
    gCurrentSet = gCurrent != nullptr;
}

bool ReplayTimeActive()
{
    // Asked on every device command, so it reads the atomic mirror rather than taking
    // gCurrentLock.
    return gCurrentSet;
}

uint32_t ReplayTickMs()
{
    std::shared_ptr<TReplay> r;
    {
        std::lock_guard<std::mutex> g(gCurrentLock);
        // The copy keeps the replay alive for the call, and TickMs takes FLock only after
        // gCurrentLock is released.
        r = gCurrent;
    }
    return r ? r->TickMs() : 0;
}

void ReplaySleepMs(uint32_t ms)
{
    std::shared_ptr<TReplay> r;
    {
        std::lock_guard<std::mutex> g(gCurrentLock);
        r = gCurrent;
    }
    if (r) r->SleepMs(ms);
}

namespace {

std::shared_ptr<TReplay> gEnvironmentReplay;

void VerdictAtExit()
{
    if (!gEnvironmentReplay) return;
    const std::string verdict = gEnvironmentReplay->Verdict();
    // stdout is flushed first so the program's output comes before the verdict.
    std::fflush(stdout);
    if (verdict.empty()) {
        std::fprintf(stderr, "tarnvox: HID replay of %s: all %zu exchanges as recorded\n",
                     gEnvironmentReplay->Path().c_str(), gEnvironmentReplay->Played());
        std::fflush(stderr);
        return;
    }
    // The difference itself was told when it happened.
    if (gEnvironmentReplay->Difference().empty())
        std::fprintf(stderr, "tarnvox: HID replay of %s\n", verdict.c_str());
    std::fprintf(stderr, "tarnvox: the replay failed (exit status %d)\n", ReplayFailedStatus);
    std::fflush(stderr);
    // _exit runs no further atexit handlers and flushes no stdio buffers, hence the flushes above.
    _exit(ReplayFailedStatus);
}

} // namespace

std::unique_ptr<THidBackend> CreateReplayBackendFromEnvironment(const std::string& path)
{
    // Serialises concurrent calls so the replay is loaded and the exit handler registered only
    // once.
    static std::mutex once;
    std::lock_guard<std::mutex> g(once);
    if (!gEnvironmentReplay) {
        // The run is chosen by the process's own short program name.
        auto r = std::static_pointer_cast<TReplay>(LoadHidReplay(path, program_invocation_short_name));
        r->SetLoud(true);
        gEnvironmentReplay = r;
        SetCurrentHidReplay(r);
        std::atexit(VerdictAtExit);
    }
    // Each call makes a new backend that takes the next unclaimed controller stream.
    return std::make_unique<TReplayBackend>(gEnvironmentReplay);
}

} // namespace tvx::hid
