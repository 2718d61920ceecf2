/*
 * Keeps the process-wide user-interface hook as an atomic pointer and supplies two
 * implementations. The silent one is what DeviceUI falls back to while none is installed; the
 * other writes progress and messages to stderr. DeviceUI hands out a reference in either case, so
 * callers show progress without checking for a host.
 */
#include "device/umcDeviceUI.h"

#include <atomic>
#include <cstdio>

namespace {

class TSilentProgress : public TfrmProgMsg {
public:
    void UpdateCaption(const std::string&) override {}
    void UpdateText(const std::string&) override {}
    void Step() override {}
};

class TSilentUI : public TmcDeviceUI {
public:
    std::unique_ptr<TfrmProgMsg> OpenProgress(const std::string&, const std::string&) override
    {
        return std::make_unique<TSilentProgress>();
    }
    void ShowMessage(const std::string&) override {}
    void SetBusyCursor(bool) override {}
};

TSilentUI gSilent;
// Null stands for the silent default; SetDeviceUI swaps the pointer atomically and returns the
// previous hook.
std::atomic<TmcDeviceUI*> gUI{nullptr};

// One line per caption or message change, a dot per step, and the line
// closed when the window goes.
class TStderrProgress : public TfrmProgMsg {
public:
    TStderrProgress(const std::string& caption, const std::string& message)
        : FCaption(caption), FText(message)
    {
        Line();
    }
    ~TStderrProgress() override
    {
        if (FOpen) std::fputc('\n', stderr);
    }
    void UpdateCaption(const std::string& text) override
    {
        FCaption = text;
        Line();
    }
    void UpdateText(const std::string& text) override
    {
        FText = text;
        Line();
    }
    void Step() override
    {
        std::fputc('.', stderr);
        std::fflush(stderr);
        FOpen = true;
    }

private:
    // Ends any unfinished line (dots or an earlier caption), then writes "caption: text " without
    // a newline so later Step dots trail on the same line. Caption "Waiting" and text "Restoring"
    // give "Waiting: Restoring ...".
    void Line()
    {
        if (FOpen) std::fputc('\n', stderr);
        FOpen = false;
        std::fprintf(stderr, "%s: %s ", FCaption.c_str(), FText.c_str());
        std::fflush(stderr);
        FOpen = true; // open until the next line or the close
    }
    std::string FCaption, FText;
    bool FOpen = false;
};

} // namespace

TmcDeviceUI& DeviceUI()
{
    TmcDeviceUI* ui = gUI.load();
    return ui ? *ui : gSilent;
}

TmcDeviceUI* SetDeviceUI(TmcDeviceUI* ui)
{
    return gUI.exchange(ui);
}

std::unique_ptr<TfrmProgMsg> TmcStderrDeviceUI::OpenProgress(const std::string& caption,
                                                             const std::string& message)
{
    return std::make_unique<TStderrProgress>(caption, message);
}

void TmcStderrDeviceUI::ShowMessage(const std::string& text)
{
    std::fprintf(stderr, "tarnvox: %s\n", text.c_str());
}
