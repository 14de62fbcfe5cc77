#include "eado_error.h"

namespace ado {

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

} // namespace ado
