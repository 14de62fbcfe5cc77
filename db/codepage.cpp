// Temporary: passes ASCII through and turns other bytes into U+FFFD until
// the table-driven decoders land.
#include "codepage.h"

namespace pdx {
namespace {
class AsciiDecoder final : public TextDecoder {
public:
    explicit AsciiDecoder(int cp) : TextDecoder(cp) {}
    void appendUtf8(const std::uint8_t* bytes, std::size_t n, std::string& out) const override
    {
        for (std::size_t i = 0; i < n; ++i) {
            if (bytes[i] < 0x80)
                out.push_back(static_cast<char>(bytes[i]));
            else
                out.append("\xEF\xBF\xBD");
        }
    }
};
} // namespace

std::shared_ptr<const TextDecoder> TextDecoder::forCodePage(int codePage)
{
    return std::make_shared<AsciiDecoder>(codePage);
}

int TextDecoder::resolveCodePage(int headerCodePage, std::string_view)
{
    return headerCodePage != 0 ? headerCodePage : 932;
}

} // namespace pdx
