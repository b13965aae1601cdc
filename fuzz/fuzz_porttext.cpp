// The port fields' reader: any text, as UTF-8 and as UTF-16, through ReadNumber and
// ToWholeNumber.

#include "fuzzcheck.h"
#include "relay/porttext.h"

#include <QString>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

bool same(double a, double b) {
    return a == b || (std::isnan(a) && std::isnan(b));
}

void check(const QString &text) {
    const double number = PortText::ReadNumber(text);
    FUZZ_CHECK(!std::isnan(number));
    // Blanks before the number are skipped; a letter after it ends it.
    FUZZ_CHECK(same(PortText::ReadNumber(QStringLiteral(" \t") + text), number));
    FUZZ_CHECK(same(PortText::ReadNumber(text + QStringLiteral("x")), number));
    if (!text.isEmpty() && text.at(0).isDigit() && text.at(0).unicode() < 0x80)
        FUZZ_CHECK(same(PortText::ReadNumber(u'-' + text), -number));

    const std::optional<qint32> whole = PortText::ToWholeNumber(number);
    if (std::isfinite(number) && std::fabs(number) < 2147483647.0)
        FUZZ_CHECK(whole.has_value());
    if (whole) {
        const double value = *whole;
        FUZZ_CHECK(std::fabs(value - number) <= 0.5);
        if (std::fabs(value - number) == 0.5)
            FUZZ_CHECK(*whole % 2 == 0);
        FUZZ_CHECK(PortText::ToWholeNumber(value) == whole);
        // What the relay checks and what it uses agree: a number above 0 is a port of 0 or more.
        if (number > 0)
            FUZZ_CHECK(*whole >= 0);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 4096)
        return 0;
    const auto *bytes = reinterpret_cast<const char *>(data);
    check(QString::fromUtf8(bytes, qsizetype(size)));
    check(QString::fromLatin1(bytes, qsizetype(size)));
    if (size >= 2) {
        QString utf16(qsizetype(size / 2), Qt::Uninitialized);
        std::memcpy(utf16.data(), data, size / 2 * 2);
        check(utf16);
    }
    return 0;
}
