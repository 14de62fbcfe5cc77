// SPDX-License-Identifier: MIT
// The engine's messages in the user's language, through GNU gettext.
//
// Every message the engine words for a user is written in English in the
// source and passed through tr() (or trf() when it holds values, trn()
// when its words depend on a number). They stay English until a program
// turns translation on with useTranslations(): pdxexport does, with its
// own text domain; the window and the tests do not, and see the English.
//
// A message with values is a format: "%s" stands for the next value and
// "%1$s" for the first (a translation may put the values in another
// order); "%%" is a percent sign. The values are strings, numbers made
// with std::to_string, so nothing here depends on the locale but the
// language of the words.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

// Marks a message for extraction where it is defined; tr() translates it
// where it is used.
#define N_(text) text

namespace pdx {

// Turns translation on for the rest of the process: messages are looked up
// in `domain`, whose catalogues the caller has bound (bindtextdomain).
// Called once, before any other thread starts.
void useTranslations(const char* domain);

// The message `msgid` in the user's language, or `msgid` itself.
const char* tr(const char* msgid);

// `singular` or `plural` (English: n == 1 or not), in the user's language,
// whose own rules choose the form for n.
const char* trn(const char* singular, const char* plural, std::uint64_t n);

// The format `format` (already translated, or English) with its values.
std::string formatMessage(std::string_view format, std::initializer_list<std::string_view> values);

// tr(format) with its values.
std::string trf(const char* format, std::initializer_list<std::string_view> values);

// A message both in English and in the user's language: for a text that a
// program shows and also writes into a file, which stays English (a
// finding's detail in a damage report).
struct Message {
    std::string english;
    std::string shown;
};

// The format `format` with its values, in English and translated.
Message message(const char* format, std::initializer_list<std::string_view> values = {});

// trn(singular, plural, n) with its values.
std::string trnf(const char* singular, const char* plural, std::uint64_t n,
                 std::initializer_list<std::string_view> values);

} // namespace pdx
