// SPDX-License-Identifier: MIT
// The window's words for what the engine reports: every error kind of the
// engine and every kind of damage a table can have, in Japanese.
//
// The texts sit in one table per enumeration, keyed by kind, with numbered
// places (%1, %2 ...) that QString::arg fills with the facts the engine
// hands over (file, block, record, field, numbers). A table keyed by kind
// rather than Qt's translation files: the window speaks only Japanese, so
// there is no source language to translate from; a kind without a text is
// a compile-time warning (-Wswitch) instead of a silently English box; and
// the numbered places let each sentence put the facts where Japanese wants
// them, with no string pasting at the call sites.
#pragma once

#include <QString>

#include <exception>
#include <vector>

#include "format/damage.h"
#include "files/error.h"
#include "format/paradox.h"

namespace messages {

// The Japanese text for a failure: the engine's innermost error that
// carries a kind, worded with its facts; never the engine's English.
QString errorText(const std::exception& e);

// The text of an error's kind, its facts filled in.
QString kindText(const pdx::EngineError& e);
QString damageText(const pdx::Damage& d);

// Whether `e` failed because the table is damaged (a salvaging read gets
// its readable records).
bool isDamage(const std::exception& e);

// The warning shown the first time a damaged table is shown, for any
// damage found (empty when there is none): the first finding that loses
// records (or a memo's or picture's bytes), else the first finding.
QString damageWarning(const QString& table, const std::vector<pdx::Damage>& found);

// After a salvaging export.
QString salvageQuestion();
QString salvageDone(std::uint64_t saved, std::uint64_t lost);

} // namespace messages
