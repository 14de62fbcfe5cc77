// SPDX-License-Identifier: MIT
#include "ado/sql.h"

#include "ado/eado_error.h"
#include "files/names.h"

namespace ado {

using pdx::equalsIgnoreCase;

namespace {

// A token records the line and column of its first character, after any white space has been
// skipped, so that an error can point at where the token starts. When the input is used up, the
// token is End with empty text.
struct Token {
    enum class Type { End, Word, Star, Name, String, Other };
    Type type = Type::End;
    std::string text; // word as written, name/string unescaped, other char
    std::size_t line = 1;
    std::size_t column = 1;
};

class Lexer {
public:
    explicit Lexer(std::string_view s) : s_(s) {}

    // Returns End again on each call once the text is used up. A word is a run of ASCII letters,
    // digits and '_', so "SELECT*" yields a word followed by a star.
    Token next()
    {
        skipSpace();
        Token t;
        t.line = line_;
        t.column = column_;
        if (i_ == s_.size())
            return t;
        const char c = s_[i_];
        if (isWordChar(c)) {
            t.type = Token::Type::Word;
            while (i_ < s_.size() && isWordChar(s_[i_]))
                t.text.push_back(take());
        } else if (c == '*') {
            t.type = Token::Type::Star;
            t.text = std::string(1, take());
        } else if (c == '[' || c == '"') {
            t.type = c == '[' ? Token::Type::Name : Token::Type::String;
            const char close = c == '[' ? ']' : '"';
            take();
            // A doubled closing character stands for one and the scan goes on, so [a]]b] gives the
            // name a]b and "x""y" gives the string x"y. An unclosed name or string fails at its
            // opening character.
            for (;;) {
                if (i_ == s_.size())
                    fail(t, c == '[' ? "the name has no closing ']'" : "the string has no closing '\"'");
                const char d = take();
                if (d == close) {
                    if (i_ < s_.size() && s_[i_] == close) {
                        take();
                        t.text.push_back(close);
                        continue;
                    }
                    break;
                }
                t.text.push_back(d);
            }
        } else {
            t.type = Token::Type::Other;
            // The whole character, so that a message can show it.
            t.text.push_back(take());
            // The continuation bytes of a UTF-8 sequence are kept with their lead byte, so a
            // character such as 'é' goes into one Other token whole.
            while (i_ < s_.size() && (static_cast<unsigned char>(s_[i_]) & 0xC0) == 0x80)
                t.text.push_back(take());
        }
        return t;
    }

    [[noreturn]] static void fail(const Token& at, const std::string& what)
    {
        // The line and column go into the message and also into the Facts, so a caller can read
        // the position without parsing the text.
        throw EADOError(EADOError::Kind::Syntax, "syntax error at line " + std::to_string(at.line) + ", column "
            + std::to_string(at.column) + ": " + what, EADOError::Facts{{}, {}, 0, unsigned(at.line), unsigned(at.column)});
    }

private:
    static bool isWordChar(char c)
    {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    }

    void skipSpace()
    {
        while (i_ < s_.size()) {
            const char c = s_[i_];
            if (c == ' ' || c == '\t' || c == '\f' || c == '\v' || c == '\n' || c == '\r')
                take();
            else
                break;
        }
    }

    // Consumes one byte, keeping the line and column of the next one. A
    // line break is LF, CR LF or a lone CR; a column counts characters, so
    // the continuation bytes of a UTF-8 sequence do not move it.
    char take()
    {
        const char c = s_[i_++];
        // A CR that is directly followed by LF moves neither the line nor the column; the LF then
        // counts the break, so CR LF counts once.
        if (c == '\n' || (c == '\r' && (i_ == s_.size() || s_[i_] != '\n'))) {
            ++line_;
            column_ = 1;
        } else if (c != '\r' && (static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++column_;
        }
        return c;
    }

    std::string_view s_;
    std::size_t i_ = 0;
    std::size_t line_ = 1;
    std::size_t column_ = 1;
};

// Names and strings are shown as they would be written, brackets or quotes with their inner
// characters doubled, because the token holds the unescaped text.
std::string describe(const Token& t)
{
    switch (t.type) {
    case Token::Type::End: return "the end of the statement";
    case Token::Type::Word: return "\"" + t.text + "\"";
    case Token::Type::Star: return "\"*\"";
    case Token::Type::Name: return "the name " + bracketName(t.text);
    case Token::Type::String: return "the string " + quoteString(t.text);
    case Token::Type::Other: return "\"" + t.text + "\"";
    }
    return {};
}

class Parser {
public:
    // Reads the first token at once, so cur_ always holds the one token of lookahead that every
    // check below inspects.
    explicit Parser(std::string_view s) : lex_(s) { advance(); }

    void keyword(const char* kw)
    {
        if (cur_.type != Token::Type::Word || !equalsIgnoreCase(cur_.text, kw))
            expected(std::string(kw));
        advance();
    }

    bool peekKeyword(const char* kw) const
    {
        return cur_.type == Token::Type::Word && equalsIgnoreCase(cur_.text, kw);
    }

    void star()
    {
        if (cur_.type != Token::Type::Star)
            expected("\"*\"");
        advance();
    }

    std::string name()
    {
        if (cur_.type != Token::Type::Name)
            expected("a name in square brackets");
        // "[]" lexes as a valid Name token, so it has to be rejected here. The error points at the
        // opening bracket.
        if (cur_.text.empty())
            Lexer::fail(cur_, "the name is empty");
        return take();
    }

    std::string string()
    {
        if (cur_.type != Token::Type::String)
            expected("a string in double quotes");
        return take();
    }

    // Does not advance. Any token left after FROM's name makes the statement fail.
    void end()
    {
        if (cur_.type != Token::Type::End)
            expected("the end of the statement");
    }

private:
    void advance() { cur_ = lex_.next(); }

    // Moving the text out is harmless, because advance() overwrites cur_ straight afterwards.
    std::string take()
    {
        std::string s = std::move(cur_.text);
        advance();
        return s;
    }

    [[noreturn]] void expected(const std::string& what)
    {
        Lexer::fail(cur_, "expected " + what + ", found " + describe(cur_));
    }

    Lexer lex_;
    Token cur_;
};

} // namespace

// The optional INTO part is found by a peek, so "SELECT * FROM [t]" stays Kind::Select with table
// "t". The two IN strings are taken in order, folder first and then connect string.
Statement parseStatement(std::string_view text)
{
    Parser p(text);
    Statement st;
    p.keyword("SELECT");
    p.star();
    if (p.peekKeyword("INTO")) {
        p.keyword("INTO");
        st.kind = Statement::Kind::SelectInto;
        st.into = p.name();
        p.keyword("IN");
        st.inFolder = p.string();
        st.inConnect = p.string();
    }
    p.keyword("FROM");
    st.table = p.name();
    p.end();
    return st;
}

// This is the inverse of the lexer's string rule: a"b becomes "a""b".
std::string quoteString(std::string_view text)
{
    std::string out = "\"";
    for (char c : text) {
        out.push_back(c);
        if (c == '"')
            out.push_back('"');
    }
    out.push_back('"');
    return out;
}

} // namespace ado
