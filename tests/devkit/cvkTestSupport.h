#pragma once
// Shared by the kit's object tests: a fixture that checks that every object
// of the library is gone at the end of each test, and small call helpers.
#include <gtest/gtest.h>

#include <vector>

#include "devkit/cvkServer.h"

class KitObjects : public ::testing::Test {
protected:
    void TearDown() override
    {
        EXPECT_EQ(cvk::Module().Objects(), 0) << "objects of the library still alive";
    }
};

// Invoke with arguments in declared order; a put sends its value as the
// named argument DISPID_PROPERTYPUT.
inline HRESULT InvokeWith(IDispatch* d, DISPID id, WORD flags, std::vector<tvxcom::Variant> args,
                          VARIANT* result = nullptr, UINT* argErr = nullptr)
{
    if (result) VariantClear(result); // Invoke writes the result without clearing it
    std::vector<VARIANT> rev(args.rbegin(), args.rend());
    DISPID named = DISPID_PROPERTYPUT;
    bool put = flags == DISPATCH_PROPERTYPUT;
    DISPPARAMS dp{rev.empty() ? nullptr : rev.data(), put ? &named : nullptr, UINT(rev.size()),
                  put ? 1u : 0u};
    return d->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &dp, result, nullptr, argErr);
}

// Entry n of an interface's table of methods.
template <class Fn> Fn Slot(void* itf, size_t n)
{
    return reinterpret_cast<Fn>((*static_cast<void***>(itf))[n]);
}
