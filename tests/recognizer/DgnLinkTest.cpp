// Both recognizer links against the simulated recognizer: what each step of
// their set-up asks, which outcomes they accept, the calls they make and the
// failures they contain.
#include <gtest/gtest.h>

#include <cstring>

#include "recognizer/SimRecognizerSupport.h"
#include "recognizer/umcDgnLink10.h"
#include "recognizer/umcDgnLink11.h"

namespace {

using Lines = std::vector<std::string>;

class DgnLinkTest : public ::testing::Test {
protected:
    // Every test runs against the registered simulated recognizer with no leftover settings, and
    // every call the simulator receives is appended as one line to the journal file in the
    // temporary directory.
    void SetUp() override
    {
        ASSERT_EQ(simtest::RegisterSimRecognizer(), S_OK);
        simtest::ClearSettings();
        simtest::SetSetting(simrec::kJournal, Journal.string());
    }
    // Settings are cleared again so a FailCall or Release set by one test can't reach later tests.
    void TearDown() override { simtest::ClearSettings(); }

    Lines Calls() const { return simtest::ReadLines(Journal); }
    // Removing the journal makes Calls show only what happens afterwards; a missing journal reads
    // as no calls, as the test with no recognizer relies on.
    void ClearCalls() { std::filesystem::remove(Journal); }

    // The first callback collects what a link shows and the second what it logs; both capture
    // this, so a link must not outlive the fixture.
    TDgnLinkReports Recording()
    {
        return {[this](const std::string& T) { Shown.push_back(T); },
                [this](const std::string& T) { Logged.push_back(T); }};
    }

    tvxtest::TempDir Dir;
    std::filesystem::path Journal = Dir / "journal.txt";
    Lines Shown, Logged;
};

// The full set-up order: create the engine control, check availability and version, count the
// items, fetch the collection again for item 1, attach engine 0 and read its name, then create the
// microphone object and attach it.
const Lines kEngineSetUp = {
    "CreateEngineControl()", "EngineAvailable()", "EngineVersion()", "ItemCollection()", "Count()",
    "ItemCollection()",      "Item(1)",           "EngineAttach(0)", "EngineName()",     "CreateMicBtn()",
    "MicAttach(0)"};

TEST_F(DgnLinkTest, Link11SetsUpInOrderAndDetachesOnDestruction)
{
    {
        TDgnLink11 Link(Recording());
        EXPECT_TRUE(Link.EngineInitialized());
        EXPECT_TRUE(Link.MicButtonAttached());
        EXPECT_EQ(Calls(), kEngineSetUp);
        ClearCalls();
    }
    // Destruction detaches and releases the engine before the microphone.
    EXPECT_EQ(Calls(),
              (Lines{"EngineDetach(0)", "ReleaseEngineControl()", "MicDetach()", "ReleaseMicBtn()"}));
}

TEST_F(DgnLinkTest, Link10SetsUpTheSameWay)
{
    simtest::SetSetting(simrec::kRelease, "10");
    TDgnLink10 Link(Recording());
    EXPECT_TRUE(Link.EngineInitialized());
    EXPECT_EQ(Calls(), kEngineSetUp);
}

TEST_F(DgnLinkTest, NoRecognizerRegisteredMeansNoEngine)
{
    ASSERT_EQ(simtest::RegisterSimRecognizer(false), S_OK);
    TDgnLink11 Link11(Recording());
    TDgnLink10 Link10(Recording());
    EXPECT_FALSE(Link11.EngineInitialized());
    EXPECT_FALSE(Link10.EngineInitialized());
    EXPECT_FALSE(Link10.MicButtonAttached());
    EXPECT_FALSE(Link11.SendDNSCommand("next field", 7));
    EXPECT_TRUE(Link11.SetDgnMode(sreMicOn));
    // With nothing registered no call reaches the recognizer and nothing is shown; a command
    // fails, while a microphone mode change still reports success.
    EXPECT_TRUE(Calls().empty());
    EXPECT_TRUE(Shown.empty());
}

// One set-up scenario: its test name, the link release to build, the simulator settings to apply
// first, and the expected engine and microphone state.
struct SetUpCase {
    const char* Name;
    int LinkRelease;
    std::vector<std::pair<const char*, const char*>> Settings;
    bool Initialized;
    bool MicButton;
};

class DgnLinkSetUpTest : public DgnLinkTest, public ::testing::WithParamInterface<SetUpCase> {};

TEST_P(DgnLinkSetUpTest, AcceptsOrRefusesTheEngine)
{
    const SetUpCase& C = GetParam();
    for (auto& [Name, Value] : C.Settings)
        simtest::SetSetting(Name, Value);
    std::unique_ptr<TDgnLink> Link;
    if (C.LinkRelease == 11)
        Link = std::make_unique<TDgnLink11>(Recording());
    else
        Link = std::make_unique<TDgnLink10>(Recording());
    EXPECT_EQ(Link->EngineInitialized(), C.Initialized);
    EXPECT_EQ(Link->MicButtonAttached(), C.MicButton);
    // A link with no microphone object never creates one later on.
    ClearCalls();
    EXPECT_TRUE(Link->SetDgnMode(sreMicSleeping));
    // sreMicSleeping goes out as MicState(3), but only when the microphone was attached during
    // set-up.
    EXPECT_EQ(Calls(), C.MicButton ? Lines{"MicState(3)"} : Lines{});
}

// The release 11 link refuses a release 10 engine only when exactly one item is listed and accepts
// zero or two, while the release 10 link takes either release; FailCall names the one simulated
// call that fails.
INSTANTIATE_TEST_SUITE_P(
    Cases, DgnLinkSetUpTest,
    ::testing::Values(
        SetUpCase{"Release11OneItem", 11, {}, true, true},
        SetUpCase{"Release10OneItemRefusedBy11", 11, {{"Release", "10"}}, false, false},
        SetUpCase{"Release10NoItemsAcceptedBy11", 11, {{"Release", "10"}, {"ItemCount", "0"}}, true, true},
        SetUpCase{"Release10TwoItemsAcceptedBy11", 11, {{"Release", "10"}, {"ItemCount", "2"}}, true, true},
        SetUpCase{"Release11TwoItems", 11, {{"ItemCount", "2"}}, true, true},
        SetUpCase{"Release10OneItemBy10", 10, {{"Release", "10"}}, true, true},
        SetUpCase{"Release11OneItemBy10", 10, {}, true, true},
        SetUpCase{"UnavailableBy11", 11, {{"Available", "0"}}, false, false},
        // The release 10 link sets up the microphone although the engine is unusable.
        SetUpCase{"UnavailableBy10", 10, {{"Available", "0"}}, false, true},
        SetUpCase{"EngineNotCreatedBy10", 10, {{"FailCall", "CreateEngineControl"}}, false, true},
        SetUpCase{"EngineNotCreatedBy11", 11, {{"FailCall", "CreateEngineControl"}}, false, false},
        SetUpCase{"NoMicButtonBy11", 11, {{"MicButton", "0"}}, true, false},
        SetUpCase{"NoMicButtonBy10", 10, {{"MicButton", "0"}}, true, false},
        SetUpCase{"MicAttachFails", 11, {{"FailCall", "MicAttach"}}, true, false},
        // A failure in the engine's steps skips the microphone in both links.
        SetUpCase{"AttachFailsBy10", 10, {{"FailCall", "EngineAttach"}}, false, false},
        SetUpCase{"NameQueryFailsBy11", 11, {{"FailCall", "EngineName"}}, false, false},
        SetUpCase{"VersionQueryFails", 11, {{"FailCall", "EngineVersion"}}, false, false},
        SetUpCase{"ItemFetchFails", 10, {{"FailCall", "Item"}}, false, false},
        SetUpCase{"AvailabilityQueryFails", 10, {{"FailCall", "EngineAvailable"}}, false, false}),
    [](const ::testing::TestParamInfo<SetUpCase>& I) { return I.param.Name; });

TEST_F(DgnLinkTest, Release10OneItemIsRefusedBeforeAnyItemIsFetched)
{
    simtest::SetSetting(simrec::kRelease, "10");
    TDgnLink11 Link(Recording());
    // The refusal comes right after Count, so no item is fetched and nothing is attached.
    EXPECT_EQ(Calls(), (Lines{"CreateEngineControl()", "EngineAvailable()", "EngineVersion()",
                              "ItemCollection()", "Count()"}));
}

TEST_F(DgnLinkTest, EveryItemIsFetchedFromAFreshCollection)
{
    simtest::SetSetting(simrec::kItemCount, "2");
    TDgnLink11 Link(Recording());
    Lines C = Calls();
    ASSERT_GE(C.size(), 9u);
    // Entries 3 to 8 show a new ItemCollection call before Count and before each Item, for items 1
    // and 2.
    EXPECT_EQ(Lines(C.begin() + 3, C.begin() + 9), (Lines{"ItemCollection()", "Count()", "ItemCollection()",
                                                          "Item(1)", "ItemCollection()", "Item(2)"}));
}

TEST_F(DgnLinkTest, MicrophoneModesOneToThreeAreSentOthersAreNot)
{
    TDgnLink11 Link(Recording());
    ClearCalls();
    for (int Mode : {0, 1, 2, 3, 4, -1, 100})
        EXPECT_TRUE(Link.SetDgnMode(Mode)) << Mode;
    EXPECT_EQ(Calls(), (Lines{"MicState(1)", "MicState(2)", "MicState(3)"}));
}

TEST_F(DgnLinkTest, CommandCarriesItsParameterEvenZero)
{
    TDgnLink10 Link(Recording());
    ClearCalls();
    EXPECT_TRUE(Link.SendDNSCommand("next field", 7));
    EXPECT_TRUE(Link.SendDNSCommand("scratch that", 0));
    EXPECT_TRUE(Link.SendDNSCommand("say \"caf\xC3\xA9\"", -3));
    // The journal writes the text in double quotes with inner quotes escaped, followed by the
    // parameter, which is passed even when it is 0 or negative.
    EXPECT_EQ(Calls(), (Lines{"RecognitionMimic(\"next field\", 7)", "RecognitionMimic(\"scratch that\", 0)",
                              "RecognitionMimic(\"say \\\"caf\xC3\xA9\\\"\", -3)"}));
}

TEST_F(DgnLinkTest, Link11ShowsAFailingCommand)
{
    simtest::SetSetting(simrec::kFailCall, "RecognitionMimic");
    TDgnLink11 Link(Recording());
    ASSERT_TRUE(Link.EngineInitialized());
    EXPECT_FALSE(Link.SendDNSCommand("next field", 7));
    ASSERT_EQ(Shown.size(), 1u);
    // The shown text names the exception class and its message on two lines joined by CR LF.
    EXPECT_EQ(Shown[0], "Exception class name = EDgnLinkError\r\n"
                        "Exception message = Simulated failure of RecognitionMimic");
    // The link stays in place and goes on trying.
    EXPECT_TRUE(Link.EngineInitialized());
    EXPECT_FALSE(Link.SendDNSCommand("next field", 7));
    // Each further failure is shown again.
    EXPECT_EQ(Shown.size(), 2u);
}

TEST_F(DgnLinkTest, Link10SwallowsAFailingCommand)
{
    simtest::SetSetting(simrec::kFailCall, "RecognitionMimic");
    TDgnLink10 Link(Recording());
    EXPECT_FALSE(Link.SendDNSCommand("next field", 7));
    EXPECT_TRUE(Shown.empty());
    // The release 10 link reports the failure only through its result: nothing is shown or logged.
    EXPECT_TRUE(Logged.empty());
}

TEST_F(DgnLinkTest, FailingMicrophoneCallIsLoggedAndContained)
{
    simtest::SetSetting(simrec::kFailCall, "MicState");
    for (int Release : {10, 11}) {
        Logged.clear();
        std::unique_ptr<TDgnLink> Link;
        if (Release == 11)
            Link = std::make_unique<TDgnLink11>(Recording());
        else
            Link = std::make_unique<TDgnLink10>(Recording());
        EXPECT_FALSE(Link->SetDgnMode(sreMicOn));
        EXPECT_FALSE(Link->SetDgnMode(sreMicOff));
        // Each failed mode change returns false and is logged once, with the simulator's message
        // after the Mic Command failed: prefix.
        EXPECT_EQ(Logged, (Lines{"Mic Command failed: Simulated failure of MicState",
                                 "Mic Command failed: Simulated failure of MicState"}));
        // The microphone failure leaves the engine usable for commands.
        EXPECT_TRUE(Link->SendDNSCommand("next field", 7));
    }
}

TEST_F(DgnLinkTest, CommandOnAnUninitializedLinkTriesTheEngineAgain)
{
    simtest::SetSetting(simrec::kAvailable, "0");
    TDgnLink11 Link(Recording());
    ASSERT_FALSE(Link.EngineInitialized());
    EXPECT_FALSE(Link.SendDNSCommand("next field", 7));
    simtest::SetSetting(simrec::kAvailable, "1");
    ClearCalls();
    // The command repeats set-up first; once the engine is available again it initializes, and the
    // command is the last call made.
    EXPECT_TRUE(Link.SendDNSCommand("next field", 7));
    EXPECT_TRUE(Link.EngineInitialized());
    Lines C = Calls();
    ASSERT_FALSE(C.empty());
    EXPECT_EQ(C.back(), "RecognitionMimic(\"next field\", 7)");
}

TEST_F(DgnLinkTest, DestroyingAnUninitializedLinkDetachesNothing)
{
    simtest::SetSetting(simrec::kAvailable, "0");
    {
        TDgnLink10 Link(Recording());
        ClearCalls();
    }
    // The engine object was never attached; the microphone was.
    EXPECT_EQ(Calls(), (Lines{"MicDetach()", "ReleaseMicBtn()", "ReleaseEngineControl()"}));
}

// ---------------------------------------------------------------- layout

// The vtable slot of a method (Itanium C++ ABI), as the COM layer computes it.
template <class M> ptrdiff_t Slot(M Method)
{
    // An Itanium member function pointer is two words: a pointer field and a this-adjustment.
    struct Rep {
        uintptr_t Ptr;
        ptrdiff_t Adj;
    } R;
    // Guards the two-word layout that the memcpy below relies on.
    static_assert(sizeof(Method) == sizeof(Rep));
    std::memcpy(&R, &Method, sizeof R);
#if defined(__arm__) || defined(__aarch64__)
    // On ARM the low bit of the adjustment marks a virtual method and the pointer field holds its
    // byte offset in the vtable, so dividing by the pointer size gives the slot.
    return (R.Adj & 1) ? ptrdiff_t(R.Ptr / sizeof(void*)) : -1;
#else
    // Elsewhere a virtual method's pointer field is its vtable byte offset plus one: on a 64-bit
    // build slot 7 is stored as 57, and (57 - 1) / 8 gives 7. A non-virtual method gives -1.
    return (R.Ptr & 1) ? ptrdiff_t((R.Ptr - 1) / sizeof(void*)) : -1;
#endif
}

// Position n after IDispatch's seven methods is slot 6 + n.
TEST(DgnToolsLayout, EveryCallSitsAtItsPosition)
{
    // EngineAttach, at position 1, lands in slot 7.
    EXPECT_EQ(Slot(&IDgnEngineControlAuto::EngineAttach), 6 + 1);
    EXPECT_EQ(Slot(&IDgnEngineControlAuto::EngineDetach), 6 + 2);
    EXPECT_EQ(Slot(&IDgnEngineControlAuto::EngineName), 6 + 4);
    EXPECT_EQ(Slot(&IDgnEngineControlAuto::ItemCollection), 6 + 16);
    EXPECT_EQ(Slot(&IDgnEngineControlAuto::EngineVersion), 6 + 24);
    EXPECT_EQ(Slot(&IDgnEngineControlAuto::Auto_45), 6 + 45);
    // Each derived interface continues the numbering of its base: Auto ends at position 45, so
    // EngineAvailable, fourth in Auto2, is at 49.
    EXPECT_EQ(Slot(&IDgnEngineControlAuto2::EngineAvailable), 6 + 45 + 4);
    EXPECT_EQ(Slot(&IDgnEngineControlAuto2::Auto2_10), 6 + 55);
    EXPECT_EQ(Slot(&IDgnEngineControlAuto3::Auto3_01), 6 + 56);
    EXPECT_EQ(Slot(&IDgnEngineControlAuto4::Auto4_07), 6 + 63);
    EXPECT_EQ(Slot(&IDgnEngineControlAuto5::Auto5_15), 6 + 78);
    EXPECT_EQ(Slot(&IDgnEngineControlAuto6::RecognitionMimic), 6 + 78 + 9);
    EXPECT_EQ(Slot(&IDgnEngineControlAuto6::Auto6_24), 6 + 102);
    EXPECT_EQ(Slot(&IDgnEngineControlAuto7::Auto7_01), 6 + 103);
    EXPECT_EQ(Slot(&IDgnEngineControlAuto8::Auto8_01), 6 + 104);
    // The engine interfaces continue after Auto8's 104 positions, so Engine10_18 is at 122.
    EXPECT_EQ(Slot(&IDgnEngine10::Engine10_18), 6 + 104 + 18);
    EXPECT_EQ(Slot(&IDgnEngine11::Engine11_25), 6 + 104 + 25);
    // The microphone and item collection interfaces count again from right after IDispatch.
    EXPECT_EQ(Slot(&IDgnMicBtnObsolete::MicState), 6 + 4);
    EXPECT_EQ(Slot(&IDgnMicBtnObsolete::MicAttach), 6 + 9);
    EXPECT_EQ(Slot(&IDgnMicBtnObsolete::MicDetach), 6 + 10);
    EXPECT_EQ(Slot(&IDgnMicBtn::MicBtn_05), 6 + 16);
    EXPECT_EQ(Slot(&IDgnItemCollection::Item), 6 + 1);
    EXPECT_EQ(Slot(&IDgnItemCollection::Count), 6 + 2);
}

} // namespace
