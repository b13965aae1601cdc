#include "relay/porttext.h"

#include "text/leadingnumber.h"

#include <cmath>
#include <limits>

namespace PortText {

double ReadNumber(const QString &text) {
    return LeadingNumber(text);
}

std::optional<qint32> ToWholeNumber(double number) {
    if (!std::isfinite(number))
        return std::nullopt;
    const double rounded = std::nearbyint(number); // the default rounding mode sends halves to even
    if (rounded < double(std::numeric_limits<qint32>::min()) ||
        rounded > double(std::numeric_limits<qint32>::max()))
        return std::nullopt;
    return qint32(rounded);
}

} // namespace PortText
