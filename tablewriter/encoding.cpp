// SPDX-License-Identifier: MIT
#include "encoding.h"

#include <iconv.h>

#include <stdexcept>

namespace pdx::test {

std::string toCp932(std::string_view utf8)
{
    return toCharset(utf8, "CP932");
}

std::string toCharset(std::string_view utf8, const std::string& charset)
{
    iconv_t cd = iconv_open(charset.c_str(), "UTF-8");
    if (cd == iconv_t(-1))
        throw std::runtime_error("no UTF-8 to " + charset + " conversion available");
    std::string out(utf8.size() * 2 + 4, '\0');
    std::string in(utf8);
    char* src = in.data();
    std::size_t inLeft = in.size();
    char* dst = out.data();
    std::size_t outLeft = out.size();
    const std::size_t r = iconv(cd, &src, &inLeft, &dst, &outLeft);
    iconv_close(cd);
    if (r == std::size_t(-1))
        throw std::runtime_error("text has no " + charset + " form: " + in);
    out.resize(out.size() - outLeft);
    return out;
}

} // namespace pdx::test
