// SPDX-License-Identifier: MIT
#include "files/error.h"

namespace pdx {

namespace {

// Calls `f` with each error of `e`'s chain, outermost first; the nested
// errors live as long as the nested_exception that holds them (in `e`).
template <typename F>
void forEachInChain(const std::exception& e, F&& f)
{
    const std::exception* x = &e;
    while (x) {
        f(*x);
        const std::exception* next = nullptr;
        try {
            std::rethrow_if_nested(*x);
        } catch (const std::exception& inner) {
            next = &inner;
        } catch (...) {
        }
        x = next;
    }
}

// The one place the family is told apart from other exceptions, so that
// callers switch on a kind instead.
const EngineError* asEngineError(const std::exception& e)
{
    return dynamic_cast<const EngineError*>(&e);
}

} // namespace

const EngineError* innermostEngineError(const std::exception& e)
{
    const EngineError* found = nullptr;
    forEachInChain(e, [&](const std::exception& x) {
        if (const EngineError* ee = asEngineError(x))
            found = ee;
    });
    return found;
}

const EngineError* tableErrorOf(const std::exception& e)
{
    const EngineError* found = nullptr;
    forEachInChain(e, [&](const std::exception& x) {
        if (const EngineError* ee = asEngineError(x); ee && isTableErrorKind(ee->kind()))
            found = ee;
    });
    return found;
}

std::optional<ErrorKind> tableErrorKind(const std::exception& e)
{
    if (const EngineError* t = tableErrorOf(e))
        return t->kind();
    return std::nullopt;
}

std::string innermostMessage(const std::exception& e)
{
    try {
        std::rethrow_if_nested(e);
    } catch (const std::exception& inner) {
        std::string m = innermostMessage(inner);
        if (!m.empty())
            return m;
    } catch (...) {
    }
    return e.what();
}

} // namespace pdx
