// SPDX-License-Identifier: MIT
#include "files/i18n.h"

#include <libintl.h>

#include <atomic>
#include <vector>

namespace pdx {

namespace {

// The text domain once a program turned translation on, else nullptr.
std::atomic<const char*> textDomain{nullptr};

} // namespace

void useTranslations(const char* domain)
{
    textDomain.store(domain, std::memory_order_release);
}

const char* tr(const char* msgid)
{
    const char* domain = textDomain.load(std::memory_order_acquire);
    return domain ? ::dgettext(domain, msgid) : msgid;
}

const char* trn(const char* singular, const char* plural, std::uint64_t n)
{
    const char* domain = textDomain.load(std::memory_order_acquire);
    if (domain)
        return ::dngettext(domain, singular, plural, static_cast<unsigned long>(n));
    return n == 1 ? singular : plural;
}

std::string formatMessage(std::string_view format, std::initializer_list<std::string_view> values)
{
    const std::vector<std::string_view> v(values);
    std::string out;
    out.reserve(format.size() + 32);
    std::size_t next = 0; // the value a plain "%s" stands for
    for (std::size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        if (c != '%' || i + 1 == format.size()) {
            out.push_back(c);
            continue;
        }
        if (format[i + 1] == '%') {
            out.push_back('%');
            ++i;
            continue;
        }
        if (format[i + 1] == 's') {
            if (next < v.size())
                out.append(v[next]);
            ++next;
            ++i;
            continue;
        }
        // "%N$s": the N-th value.
        std::size_t j = i + 1, n = 0;
        while (j < format.size() && format[j] >= '0' && format[j] <= '9')
            n = n * 10 + static_cast<std::size_t>(format[j++] - '0');
        if (j > i + 1 && j + 1 < format.size() && format[j] == '$' && format[j + 1] == 's' && n >= 1) {
            if (n <= v.size())
                out.append(v[n - 1]);
            i = j + 1;
            continue;
        }
        out.push_back(c); // not a placeholder: as it is
    }
    return out;
}

std::string trf(const char* format, std::initializer_list<std::string_view> values)
{
    return formatMessage(tr(format), values);
}

Message message(const char* format, std::initializer_list<std::string_view> values)
{
    return Message{formatMessage(format, values), trf(format, values)};
}

std::string trnf(const char* singular, const char* plural, std::uint64_t n,
                 std::initializer_list<std::string_view> values)
{
    return formatMessage(trn(singular, plural, n), values);
}

} // namespace pdx
