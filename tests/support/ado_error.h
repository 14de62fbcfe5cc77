// SPDX-License-Identifier: MIT
// The message of the connection layer's error an operation throws, or
// "(no error)" when it throws none.
#pragma once

#include <string>

#include "ado/ado.h"

namespace pdx::test {

template <class F>
std::string errorOf(F f)
{
    try {
        f();
    } catch (const ado::EADOError& e) {
        return e.what();
    }
    return "(no error)";
}

} // namespace pdx::test
