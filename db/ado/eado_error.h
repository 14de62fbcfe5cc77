// SPDX-License-Identifier: MIT
// The error of the connection/query layer: the engine's error family
// (files/error.h) under the name the layer's callers catch. Where it wraps
// a failure from below (a damaged table, say), the inner error is nested
// with std::throw_with_nested so that a caller can show the innermost
// message; its kind is one enumeration with the reader's kinds.
#pragma once

#include "files/error.h"

namespace ado {

using EADOError = pdx::EngineError;
using pdx::innermostMessage;

} // namespace ado
