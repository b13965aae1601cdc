#pragma once

#include <QString>

#include <optional>

// Port fields hold free text; they are read as numbers only where they are used.
namespace PortText {

// The field's text read as a number: its leading number (see LeadingNumber).
double ReadNumber(const QString &text);

// The number rounded to a whole 32-bit value, halves to the even neighbour; nothing when it does
// not fit in 32 bits.
std::optional<qint32> ToWholeNumber(double number);

} // namespace PortText
