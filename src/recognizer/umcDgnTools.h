/*
 * Declares, slot by slot, the recognizer's engine-control, microphone-button and item-collection
 * interfaces, and wraps the first two in TDgnEngineControl and TDgnMicBtn. umcDgnTools.cpp
 * implements the wrappers, running each raw call through a check that throws EDgnLinkError. The
 * engine interfaces form one single-inheritance chain from IDgnEngineControlAuto to
 * IDgnEngineControlAuto8, after which the two releases' IDgnEngine10 and IDgnEngine11 branch off.
 * The wrapper holds Auto8 and so reaches every method it calls in either release. The
 * DGN_PLACEHOLDERS_* macros and DgnEngineControlCast serve classes that implement these
 * interfaces.
 */
#pragma once
// The recognizer's tools objects as the link sees them: the engine-control
// object and the microphone-button object, and the item collection the
// engine hands out. Both recognizer releases lay the interfaces out the same
// way and share the class identifiers; only the engine's own interface at the
// end of the chain differs. The link calls a handful of methods; the others
// are declared under names of ours so that every call keeps its vtable
// position (position n after IDispatch is vtable slot 6 + n).
//
// The wrappers below turn a failing call into EDgnLinkError, which carries
// the recognizer's error description or, without one, the call and result.
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "com/TvxCom.h"

// Class identifiers of the two objects (both releases).
inline constexpr CLSID CLSID_DgnEngineControl = tvxcom::MakeGuid("13E501FF-B812-4E6B-BE57-AC942D73C8DC");
// Both identifiers are fixed at compile time by MakeGuid and passed to CoCreateInstance with
// CLSCTX_INPROC_SERVER, so each class must be registered for in-process creation, or Create gives
// null.
inline constexpr CLSID CLSID_DgnMicBtn = tvxcom::MakeGuid("FA260752-6D80-4CA4-81D5-EB451669DAD4");

// Declared ahead because IDgnEngineControlAuto's item collection query names it before its
// definition at the end of the interfaces.
struct IDgnItemCollection;

// IDispatch's seven methods fill slots 0 to 6, so this interface's positions 1 to 45 fill slots 7
// to 51: EngineAttach 7, EngineDetach 8, EngineName 10, ItemCollection 22 and EngineVersion 30.
// Inserting, removing or reordering a declaration shifts every later slot here and in all derived
// interfaces, and calls would land on other methods.
struct IDgnEngineControlAuto : IDispatch {
    // Each iid is compared by value, both when CreateObject asks an object for an interface and in
    // DgnEngineControlCast, so it must stay exactly as the recognizer defines it.
    static constexpr IID iid = tvxcom::MakeGuid("97D266DD-94E2-4478-AF42-F6E669DB37AC");
    // 1: engine attach: a variant holding the integer 0
    virtual HRESULT EngineAttach(VARIANT Site) = 0;
    // 2: engine detach: the integer 0
    virtual HRESULT EngineDetach(LONG Flags) = 0;
    // Holds slot 9 so that the name query lands in slot 10; the link calls none of the placeholder
    // names.
    virtual HRESULT Auto_03() = 0;
    // 4: name query
    virtual HRESULT EngineName(BSTR* Name) = 0;
    // Positions 5 to 15 fill slots 11 to 21, which puts the item collection query at slot 22.
    virtual HRESULT Auto_05() = 0;
    virtual HRESULT Auto_06() = 0;
    virtual HRESULT Auto_07() = 0;
    virtual HRESULT Auto_08() = 0;
    virtual HRESULT Auto_09() = 0;
    virtual HRESULT Auto_10() = 0;
    virtual HRESULT Auto_11() = 0;
    virtual HRESULT Auto_12() = 0;
    virtual HRESULT Auto_13() = 0;
    virtual HRESULT Auto_14() = 0;
    virtual HRESULT Auto_15() = 0;
    // 16: item collection query
    virtual HRESULT ItemCollection(IDgnItemCollection** Items) = 0;
    // Positions 17 to 23 fill slots 23 to 29, putting the version query at slot 30.
    virtual HRESULT Auto_17() = 0;
    virtual HRESULT Auto_18() = 0;
    virtual HRESULT Auto_19() = 0;
    virtual HRESULT Auto_20() = 0;
    virtual HRESULT Auto_21() = 0;
    virtual HRESULT Auto_22() = 0;
    virtual HRESULT Auto_23() = 0;
    // 24: version query; Major is the release
    virtual HRESULT EngineVersion(SHORT* Major, SHORT* Minor, SHORT* Build) = 0;
    // Positions 25 to 45 fill slots 31 to 51, the last of this interface; IDgnEngineControlAuto2's
    // first method follows at slot 52.
    virtual HRESULT Auto_25() = 0;
    virtual HRESULT Auto_26() = 0;
    virtual HRESULT Auto_27() = 0;
    virtual HRESULT Auto_28() = 0;
    virtual HRESULT Auto_29() = 0;
    virtual HRESULT Auto_30() = 0;
    virtual HRESULT Auto_31() = 0;
    virtual HRESULT Auto_32() = 0;
    virtual HRESULT Auto_33() = 0;
    virtual HRESULT Auto_34() = 0;
    virtual HRESULT Auto_35() = 0;
    virtual HRESULT Auto_36() = 0;
    virtual HRESULT Auto_37() = 0;
    virtual HRESULT Auto_38() = 0;
    virtual HRESULT Auto_39() = 0;
    virtual HRESULT Auto_40() = 0;
    virtual HRESULT Auto_41() = 0;
    virtual HRESULT Auto_42() = 0;
    virtual HRESULT Auto_43() = 0;
    virtual HRESULT Auto_44() = 0;
    virtual HRESULT Auto_45() = 0;

protected:
    // Protected and non-virtual, as in every interface here. A virtual destructor would take
    // vtable entries of its own (two under the Itanium ABI) and shift every method after it. Being
    // protected, it keeps code from deleting an object through the interface, whose lifetime goes
    // through Release.
    ~IDgnEngineControlAuto() = default;
};

// Ten methods, which continue the base table at slots 52 to 61.
struct IDgnEngineControlAuto2 : IDgnEngineControlAuto {
    static constexpr IID iid = tvxcom::MakeGuid("3F3884C6-1C22-4D77-8D18-DD5078C2356C");
    // Positions 1 to 3 fill slots 52 to 54, so the availability query sits at slot 55.
    virtual HRESULT Auto2_01() = 0;
    virtual HRESULT Auto2_02() = 0;
    virtual HRESULT Auto2_03() = 0;
    // 4: availability query
    virtual HRESULT EngineAvailable(VARIANT_BOOL* Available) = 0;
    // Positions 5 to 10 fill slots 56 to 61.
    virtual HRESULT Auto2_05() = 0;
    virtual HRESULT Auto2_06() = 0;
    virtual HRESULT Auto2_07() = 0;
    virtual HRESULT Auto2_08() = 0;
    virtual HRESULT Auto2_09() = 0;
    virtual HRESULT Auto2_10() = 0;

protected:
    ~IDgnEngineControlAuto2() = default;
};

// One method, at slot 62.
struct IDgnEngineControlAuto3 : IDgnEngineControlAuto2 {
    static constexpr IID iid = tvxcom::MakeGuid("3992DE6D-D1D9-4E4A-B8B4-6CA6394899C2");
    virtual HRESULT Auto3_01() = 0;

protected:
    ~IDgnEngineControlAuto3() = default;
};

// Seven methods, at slots 63 to 69.
struct IDgnEngineControlAuto4 : IDgnEngineControlAuto3 {
    static constexpr IID iid = tvxcom::MakeGuid("C6DFD94F-F284-4059-921B-322E35783B0E");
    virtual HRESULT Auto4_01() = 0;
    virtual HRESULT Auto4_02() = 0;
    virtual HRESULT Auto4_03() = 0;
    virtual HRESULT Auto4_04() = 0;
    virtual HRESULT Auto4_05() = 0;
    virtual HRESULT Auto4_06() = 0;
    virtual HRESULT Auto4_07() = 0;

protected:
    ~IDgnEngineControlAuto4() = default;
};

// Fifteen methods, at slots 70 to 84.
struct IDgnEngineControlAuto5 : IDgnEngineControlAuto4 {
    static constexpr IID iid = tvxcom::MakeGuid("D1581F1D-302F-481D-AC5E-61585305A897");
    virtual HRESULT Auto5_01() = 0;
    virtual HRESULT Auto5_02() = 0;
    virtual HRESULT Auto5_03() = 0;
    virtual HRESULT Auto5_04() = 0;
    virtual HRESULT Auto5_05() = 0;
    virtual HRESULT Auto5_06() = 0;
    virtual HRESULT Auto5_07() = 0;
    virtual HRESULT Auto5_08() = 0;
    virtual HRESULT Auto5_09() = 0;
    virtual HRESULT Auto5_10() = 0;
    virtual HRESULT Auto5_11() = 0;
    virtual HRESULT Auto5_12() = 0;
    virtual HRESULT Auto5_13() = 0;
    virtual HRESULT Auto5_14() = 0;
    virtual HRESULT Auto5_15() = 0;

protected:
    ~IDgnEngineControlAuto5() = default;
};

// Twenty-four methods, at slots 85 to 108.
struct IDgnEngineControlAuto6 : IDgnEngineControlAuto5 {
    static constexpr IID iid = tvxcom::MakeGuid("A6268533-D5EF-459A-9F32-577CE09250B7");
    // Positions 1 to 8 fill slots 85 to 92, so the recognition mimic sits at slot 93.
    virtual HRESULT Auto6_01() = 0;
    virtual HRESULT Auto6_02() = 0;
    virtual HRESULT Auto6_03() = 0;
    virtual HRESULT Auto6_04() = 0;
    virtual HRESULT Auto6_05() = 0;
    virtual HRESULT Auto6_06() = 0;
    virtual HRESULT Auto6_07() = 0;
    virtual HRESULT Auto6_08() = 0;
    // 9: handles the utterance as if it had been spoken
    virtual HRESULT RecognitionMimic(BSTR Utterance, VARIANT Parameter) = 0;
    // Positions 10 to 24 fill slots 94 to 108.
    virtual HRESULT Auto6_10() = 0;
    virtual HRESULT Auto6_11() = 0;
    virtual HRESULT Auto6_12() = 0;
    virtual HRESULT Auto6_13() = 0;
    virtual HRESULT Auto6_14() = 0;
    virtual HRESULT Auto6_15() = 0;
    virtual HRESULT Auto6_16() = 0;
    virtual HRESULT Auto6_17() = 0;
    virtual HRESULT Auto6_18() = 0;
    virtual HRESULT Auto6_19() = 0;
    virtual HRESULT Auto6_20() = 0;
    virtual HRESULT Auto6_21() = 0;
    virtual HRESULT Auto6_22() = 0;
    virtual HRESULT Auto6_23() = 0;
    virtual HRESULT Auto6_24() = 0;

protected:
    ~IDgnEngineControlAuto6() = default;
};

// One method, at slot 109.
struct IDgnEngineControlAuto7 : IDgnEngineControlAuto6 {
    static constexpr IID iid = tvxcom::MakeGuid("23AE5FB4-5D26-42F2-B63A-229821C310EF");
    virtual HRESULT Auto7_01() = 0;

protected:
    ~IDgnEngineControlAuto7() = default;
};

// One method, at slot 110, the last slot both releases share. TDgnEngineControl holds this
// interface, and no call it makes uses a slot above 93.
struct IDgnEngineControlAuto8 : IDgnEngineControlAuto7 {
    static constexpr IID iid = tvxcom::MakeGuid("49C779CF-2F19-49BA-9CC2-C0DA57EC3BDA");
    virtual HRESULT Auto8_01() = 0;

protected:
    ~IDgnEngineControlAuto8() = default;
};

// Release 10's own methods, 18 of them, take slots 111 to 128; the wrapper calls none of them.
struct IDgnEngine10 : IDgnEngineControlAuto8 {
    static constexpr IID iid = tvxcom::MakeGuid("3C633069-64C2-4088-BE4A-24C48FC55443");
    virtual HRESULT Engine10_01() = 0;
    virtual HRESULT Engine10_02() = 0;
    virtual HRESULT Engine10_03() = 0;
    virtual HRESULT Engine10_04() = 0;
    virtual HRESULT Engine10_05() = 0;
    virtual HRESULT Engine10_06() = 0;
    virtual HRESULT Engine10_07() = 0;
    virtual HRESULT Engine10_08() = 0;
    virtual HRESULT Engine10_09() = 0;
    virtual HRESULT Engine10_10() = 0;
    virtual HRESULT Engine10_11() = 0;
    virtual HRESULT Engine10_12() = 0;
    virtual HRESULT Engine10_13() = 0;
    virtual HRESULT Engine10_14() = 0;
    virtual HRESULT Engine10_15() = 0;
    virtual HRESULT Engine10_16() = 0;
    virtual HRESULT Engine10_17() = 0;
    virtual HRESULT Engine10_18() = 0;

protected:
    ~IDgnEngine10() = default;
};

// Shares the chain up to slot 110 and adds 25 methods at slots 111 to 135. It and IDgnEngine10 are
// siblings, so neither converts to the other.
struct IDgnEngine11 : IDgnEngineControlAuto8 {
    static constexpr IID iid = tvxcom::MakeGuid("4A79A263-343F-4D5F-B4F9-EB381E9CE0AA");
    virtual HRESULT Engine11_01() = 0;
    virtual HRESULT Engine11_02() = 0;
    virtual HRESULT Engine11_03() = 0;
    virtual HRESULT Engine11_04() = 0;
    virtual HRESULT Engine11_05() = 0;
    virtual HRESULT Engine11_06() = 0;
    virtual HRESULT Engine11_07() = 0;
    virtual HRESULT Engine11_08() = 0;
    virtual HRESULT Engine11_09() = 0;
    virtual HRESULT Engine11_10() = 0;
    virtual HRESULT Engine11_11() = 0;
    virtual HRESULT Engine11_12() = 0;
    virtual HRESULT Engine11_13() = 0;
    virtual HRESULT Engine11_14() = 0;
    virtual HRESULT Engine11_15() = 0;
    virtual HRESULT Engine11_16() = 0;
    virtual HRESULT Engine11_17() = 0;
    virtual HRESULT Engine11_18() = 0;
    virtual HRESULT Engine11_19() = 0;
    virtual HRESULT Engine11_20() = 0;
    virtual HRESULT Engine11_21() = 0;
    virtual HRESULT Engine11_22() = 0;
    virtual HRESULT Engine11_23() = 0;
    virtual HRESULT Engine11_24() = 0;
    virtual HRESULT Engine11_25() = 0;

protected:
    ~IDgnEngine11() = default;
};

// Eleven methods after IDispatch, at slots 7 to 17: MicState at 10, MicAttach at 15 and MicDetach
// at 16.
struct IDgnMicBtnObsolete : IDispatch {
    static constexpr IID iid = tvxcom::MakeGuid("8A8C3D3B-EEC6-408D-9E66-534E67513215");
    // Positions 1 to 3 fill slots 7 to 9, ahead of the state call at slot 10.
    virtual HRESULT MicBtnObsolete_01() = 0;
    virtual HRESULT MicBtnObsolete_02() = 0;
    virtual HRESULT MicBtnObsolete_03() = 0;
    // 4: microphone state: 1 off, 2 on, 3 sleeping
    virtual HRESULT MicState(LONG Mode) = 0;
    // Positions 5 to 8 fill slots 11 to 14, so attach and detach land at slots 15 and 16.
    virtual HRESULT MicBtnObsolete_05() = 0;
    virtual HRESULT MicBtnObsolete_06() = 0;
    virtual HRESULT MicBtnObsolete_07() = 0;
    virtual HRESULT MicBtnObsolete_08() = 0;
    // 9: microphone attach: a variant holding the integer 0
    virtual HRESULT MicAttach(VARIANT Site) = 0;
    // 10: microphone detach
    virtual HRESULT MicDetach() = 0;
    // Slot 17, the last before IDgnMicBtn's own methods.
    virtual HRESULT MicBtnObsolete_11() = 0;

protected:
    ~IDgnMicBtnObsolete() = default;
};

// Adds five methods at slots 18 to 22. TDgnMicBtn requests this interface's iid, though every
// method it calls is inherited from IDgnMicBtnObsolete.
struct IDgnMicBtn : IDgnMicBtnObsolete {
    static constexpr IID iid = tvxcom::MakeGuid("57946E74-3AF0-4510-A08D-F44266F34F42");
    virtual HRESULT MicBtn_01() = 0;
    virtual HRESULT MicBtn_02() = 0;
    virtual HRESULT MicBtn_03() = 0;
    virtual HRESULT MicBtn_04() = 0;
    virtual HRESULT MicBtn_05() = 0;

protected:
    ~IDgnMicBtn() = default;
};

// Item takes slot 7 and Count slot 8; swapping the two declarations would swap the calls.
struct IDgnItemCollection : IDispatch {
    static constexpr IID iid = tvxcom::MakeGuid("638B343D-9781-4CCB-8670-00C9D0A4865C");
    // 1: the item at a 1-based index
    virtual HRESULT Item(LONG Index, IDispatch** Item) = 0;
    // 2: number of items
    virtual HRESULT Count(LONG* Count) = 0;

protected:
    ~IDgnItemCollection() = default;
};

// The placeholders of each interface, for implementers: X(name) per method.
#define DGN_PLACEHOLDERS_AUTO(X)                                                                             \
    X(Auto_03)                                                                                               \
    X(Auto_05)                                                                                               \
    X(Auto_06)                                                                                               \
    X(Auto_07)                                                                                               \
    X(Auto_08)                                                                                               \
    X(Auto_09)                                                                                               \
    X(Auto_10)                                                                                               \
    X(Auto_11)                                                                                               \
    X(Auto_12)                                                                                               \
    X(Auto_13)                                                                                               \
    X(Auto_14)                                                                                               \
    X(Auto_15)                                                                                               \
    X(Auto_17)                                                                                               \
    X(Auto_18)                                                                                               \
    X(Auto_19)                                                                                               \
    X(Auto_20)                                                                                               \
    X(Auto_21)                                                                                               \
    X(Auto_22)                                                                                               \
    X(Auto_23)                                                                                               \
    X(Auto_25)                                                                                               \
    X(Auto_26)                                                                                               \
    X(Auto_27)                                                                                               \
    X(Auto_28)                                                                                               \
    X(Auto_29)                                                                                               \
    X(Auto_30)                                                                                               \
    X(Auto_31)                                                                                               \
    X(Auto_32)                                                                                               \
    X(Auto_33)                                                                                               \
    X(Auto_34)                                                                                               \
    X(Auto_35)                                                                                               \
    X(Auto_36)                                                                                               \
    X(Auto_37)                                                                                               \
    X(Auto_38)                                                                                               \
    X(Auto_39)                                                                                               \
    X(Auto_40)                                                                                               \
    X(Auto_41)                                                                                               \
    X(Auto_42)                                                                                               \
    X(Auto_43)                                                                                               \
    X(Auto_44)                                                                                               \
    X(Auto_45)
// Nine names: the ten methods of IDgnEngineControlAuto2 less EngineAvailable, which an implementer
// writes itself. Each list must name exactly the placeholders of its interface. A name left out
// leaves the implementing class abstract, so it will not compile.
#define DGN_PLACEHOLDERS_AUTO2(X)                                                                            \
    X(Auto2_01)                                                                                              \
    X(Auto2_02)                                                                                              \
    X(Auto2_03)                                                                                              \
    X(Auto2_05)                                                                                              \
    X(Auto2_06)                                                                                              \
    X(Auto2_07)                                                                                              \
    X(Auto2_08)                                                                                              \
    X(Auto2_09)                                                                                              \
    X(Auto2_10)
// Auto3's single method.
#define DGN_PLACEHOLDERS_AUTO3(X) X(Auto3_01)
// All seven Auto4 methods.
#define DGN_PLACEHOLDERS_AUTO4(X)                                                                            \
    X(Auto4_01)                                                                                              \
    X(Auto4_02)                                                                                              \
    X(Auto4_03)                                                                                              \
    X(Auto4_04)                                                                                              \
    X(Auto4_05)                                                                                              \
    X(Auto4_06)                                                                                              \
    X(Auto4_07)
// All fifteen Auto5 methods.
#define DGN_PLACEHOLDERS_AUTO5(X)                                                                            \
    X(Auto5_01)                                                                                              \
    X(Auto5_02)                                                                                              \
    X(Auto5_03)                                                                                              \
    X(Auto5_04)                                                                                              \
    X(Auto5_05)                                                                                              \
    X(Auto5_06)                                                                                              \
    X(Auto5_07)                                                                                              \
    X(Auto5_08)                                                                                              \
    X(Auto5_09)                                                                                              \
    X(Auto5_10)                                                                                              \
    X(Auto5_11)                                                                                              \
    X(Auto5_12)                                                                                              \
    X(Auto5_13)                                                                                              \
    X(Auto5_14)                                                                                              \
    X(Auto5_15)
// Twenty-three names: the 24 Auto6 methods less RecognitionMimic, which is why the list jumps from
// Auto6_08 to Auto6_10.
#define DGN_PLACEHOLDERS_AUTO6(X)                                                                            \
    X(Auto6_01)                                                                                              \
    X(Auto6_02)                                                                                              \
    X(Auto6_03)                                                                                              \
    X(Auto6_04)                                                                                              \
    X(Auto6_05)                                                                                              \
    X(Auto6_06)                                                                                              \
    X(Auto6_07)                                                                                              \
    X(Auto6_08)                                                                                              \
    X(Auto6_10)                                                                                              \
    X(Auto6_11)                                                                                              \
    X(Auto6_12)                                                                                              \
    X(Auto6_13)                                                                                              \
    X(Auto6_14)                                                                                              \
    X(Auto6_15)                                                                                              \
    X(Auto6_16)                                                                                              \
    X(Auto6_17)                                                                                              \
    X(Auto6_18)                                                                                              \
    X(Auto6_19)                                                                                              \
    X(Auto6_20)                                                                                              \
    X(Auto6_21)                                                                                              \
    X(Auto6_22)                                                                                              \
    X(Auto6_23)                                                                                              \
    X(Auto6_24)
// Auto7 and Auto8 each have one placeholder and no named method.
#define DGN_PLACEHOLDERS_AUTO7(X) X(Auto7_01)
#define DGN_PLACEHOLDERS_AUTO8(X) X(Auto8_01)
// All eighteen methods of IDgnEngine10, from Engine10_01 to Engine10_18.
#define DGN_PLACEHOLDERS_ENGINE10(X)                                                                         \
    X(Engine10_01)                                                                                           \
    X(Engine10_02)                                                                                           \
    X(Engine10_03)                                                                                           \
    X(Engine10_04)                                                                                           \
    X(Engine10_05)                                                                                           \
    X(Engine10_06)                                                                                           \
    X(Engine10_07)                                                                                           \
    X(Engine10_08)                                                                                           \
    X(Engine10_09)                                                                                           \
    X(Engine10_10)                                                                                           \
    X(Engine10_11)                                                                                           \
    X(Engine10_12)                                                                                           \
    X(Engine10_13)                                                                                           \
    X(Engine10_14)                                                                                           \
    X(Engine10_15)                                                                                           \
    X(Engine10_16)                                                                                           \
    X(Engine10_17)                                                                                           \
    X(Engine10_18)
// All 25 methods of IDgnEngine11.
#define DGN_PLACEHOLDERS_ENGINE11(X)                                                                         \
    X(Engine11_01)                                                                                           \
    X(Engine11_02)                                                                                           \
    X(Engine11_03)                                                                                           \
    X(Engine11_04)                                                                                           \
    X(Engine11_05)                                                                                           \
    X(Engine11_06)                                                                                           \
    X(Engine11_07)                                                                                           \
    X(Engine11_08)                                                                                           \
    X(Engine11_09)                                                                                           \
    X(Engine11_10)                                                                                           \
    X(Engine11_11)                                                                                           \
    X(Engine11_12)                                                                                           \
    X(Engine11_13)                                                                                           \
    X(Engine11_14)                                                                                           \
    X(Engine11_15)                                                                                           \
    X(Engine11_16)                                                                                           \
    X(Engine11_17)                                                                                           \
    X(Engine11_18)                                                                                           \
    X(Engine11_19)                                                                                           \
    X(Engine11_20)                                                                                           \
    X(Engine11_21)                                                                                           \
    X(Engine11_22)                                                                                           \
    X(Engine11_23)                                                                                           \
    X(Engine11_24)                                                                                           \
    X(Engine11_25)
// Eight names: the eleven methods of IDgnMicBtnObsolete less MicState, MicAttach and MicDetach.
#define DGN_PLACEHOLDERS_MICBTNOBSOLETE(X)                                                                   \
    X(MicBtnObsolete_01)                                                                                     \
    X(MicBtnObsolete_02)                                                                                     \
    X(MicBtnObsolete_03)                                                                                     \
    X(MicBtnObsolete_05)                                                                                     \
    X(MicBtnObsolete_06)                                                                                     \
    X(MicBtnObsolete_07)                                                                                     \
    X(MicBtnObsolete_08)                                                                                     \
    X(MicBtnObsolete_11)
// All five IDgnMicBtn methods.
#define DGN_PLACEHOLDERS_MICBTN(X)                                                                           \
    X(MicBtn_01)                                                                                             \
    X(MicBtn_02)                                                                                             \
    X(MicBtn_03)                                                                                             \
    X(MicBtn_04)                                                                                             \
    X(MicBtn_05)
// Empty, since both of IDgnItemCollection's methods are named ones; expanding it adds nothing.
#define DGN_PLACEHOLDERS_ITEMS(X)

// A recognizer call or object creation that failed.
class EDgnLinkError : public std::runtime_error {
public:
    // The message becomes what(), and Result keeps the HRESULT; for example, it is E_POINTER when
    // the collection query succeeded without a collection.
    EDgnLinkError(const std::string& Message, HRESULT Result) : std::runtime_error(Message), FResult(Result)
    {
    }
    HRESULT Result() const { return FResult; }

private:
    HRESULT FResult;
};

// The engine-control object (through its inherited interface, which both
// releases share).
class TDgnEngineControl {
public:
    // Creates the object; null when the class cannot be created (no
    // recognizer registered, or its library refuses).
    static std::unique_ptr<TDgnEngineControl> Create();

    // Also false when the call succeeds without setting the flag, since it starts as
    // VARIANT_FALSE; a failing call throws instead.
    bool EngineAvailable();
    // The first of the three version values (the major version).
    int MajorVersion();
    // A fresh item collection each time.
    tvxcom::ComPtr<IDgnItemCollection> ItemCollection();
    // Site is wrapped in a 4-byte integer variant; the link passes 0.
    void EngineAttach(LONG Site);
    // The BSTR converted to UTF-8; the link makes this call only to see that it succeeds.
    std::string EngineName();
    // The link passes 0 and ignores a failure here while it is being destroyed.
    void EngineDetach(LONG Flags);
    // Utterance in UTF-8.
    void RecognitionMimic(std::string_view Utterance, LONG Parameter);

    // Non-owning: the pointer is valid only while this wrapper lives, and TDgnLink::EngineObject
    // hands it out.
    IDgnEngineControlAuto8* Interface() const { return FEngine.get(); }

private:
    // Private, so Create is the only way to build one, and it does so only after a null check;
    // every wrapper therefore holds a non-null interface.
    explicit TDgnEngineControl(tvxcom::ComPtr<IDgnEngineControlAuto8> Engine) : FEngine(std::move(Engine)) {}
    // Typed as Auto8 so that slots up to 110 are reachable through one pointer in both releases.
    tvxcom::ComPtr<IDgnEngineControlAuto8> FEngine;
};

// The microphone-button object.
class TDgnMicBtn {
public:
    // Null when the class cannot be created, as with the engine.
    static std::unique_ptr<TDgnMicBtn> Create();

    // The link passes site 0 and uses MicState only after this has succeeded.
    void MicAttach(LONG Site);
    // The link passes only modes 1 to 3 and filters any other value out before calling.
    void MicState(LONG Mode);
    void MicDetach();

    // Non-owning, like the engine wrapper's Interface.
    IDgnMicBtn* Interface() const { return FMicBtn.get(); }

private:
    // Private for the same reason as the engine wrapper: only Create builds one, after a null
    // check.
    explicit TDgnMicBtn(tvxcom::ComPtr<IDgnMicBtn> MicBtn) : FMicBtn(std::move(MicBtn)) {}
    tvxcom::ComPtr<IDgnMicBtn> FMicBtn;
};

// Item count and fetching an item (released at once) of a collection.
LONG DgnItemCount(IDgnItemCollection* Items);
// Both need a non-null collection, which ItemCollection guarantees. Index is 1-based, so the link
// loops from 1 to the count, and each fetched item is released before the function returns.
void DgnFetchItem(IDgnItemCollection* Items, LONG Index);

// The engine-control interfaces an engine object answers beside its own
// engine interface, for its QueryExtra.
template <class TEngine> void* DgnEngineControlCast(TEngine* Engine, REFIID Riid)
{
    // An IID not listed here, such as IUnknown's, IDispatch's or either release interface's, gives
    // null and is left to the caller.
    if (Riid == IDgnEngineControlAuto::iid) return static_cast<IDgnEngineControlAuto*>(Engine);
    if (Riid == IDgnEngineControlAuto2::iid) return static_cast<IDgnEngineControlAuto2*>(Engine);
    if (Riid == IDgnEngineControlAuto3::iid) return static_cast<IDgnEngineControlAuto3*>(Engine);
    if (Riid == IDgnEngineControlAuto4::iid) return static_cast<IDgnEngineControlAuto4*>(Engine);
    if (Riid == IDgnEngineControlAuto5::iid) return static_cast<IDgnEngineControlAuto5*>(Engine);
    if (Riid == IDgnEngineControlAuto6::iid) return static_cast<IDgnEngineControlAuto6*>(Engine);
    if (Riid == IDgnEngineControlAuto7::iid) return static_cast<IDgnEngineControlAuto7*>(Engine);
    // Auto8 is the deepest interface both releases share, so an engine of either release answers
    // all eight IIDs.
    if (Riid == IDgnEngineControlAuto8::iid) return static_cast<IDgnEngineControlAuto8*>(Engine);
    return nullptr;
}
