// The settings file's reader and writer on any file content. An input is
// "section NUL key NUL value NUL content"; missing parts take the names the program uses.

#include "fuzzcheck.h"
#include "settings/profilefile.h"

#include <QBuffer>
#include <QByteArray>
#include <QList>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// Hands out what it holds in pieces of the given sizes, as a pipe or a slow disk may.
class PieceDevice final : public QIODevice {
public:
    PieceDevice(const QByteArray &data, QByteArray pieces)
        : m_data(data)
        , m_pieces(std::move(pieces)) {
        open(QIODevice::ReadOnly);
    }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *out, qint64 maxSize) override {
        if (m_at >= m_data.size())
            return 0;
        qint64 size =
            1 + (m_pieces.isEmpty() ? 4095 : uchar(m_pieces.at(m_next++ % m_pieces.size())));
        size = std::min({size, maxSize, qint64(m_data.size() - m_at)});
        std::memcpy(out, m_data.constData() + m_at, size_t(size));
        m_at += size;
        return size;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_data;
    QByteArray m_pieces;
    qsizetype m_at = 0;
    qsizetype m_next = 0;
};

QByteArray part(QByteArrayView &input, const char *fallback) {
    const qsizetype end = input.indexOf('\0');
    if (end < 0)
        return QByteArray(fallback);
    const QByteArray text = input.first(end).toByteArray();
    input = input.sliced(end + 1);
    return text;
}

std::optional<QByteArray> find(const QByteArray &content, const QByteArray &section,
                               const QByteArray &key, qsizetype maxBytes = 1 << 30) {
    return ProfileFile::FindValue(content, section, key, maxBytes);
}

// What reading gives back for a value that was written: one line of it.
QByteArray asRead(const QByteArray &value) {
    qsizetype length = 0;
    while (length < value.size() && value.at(length) != '\r' && value.at(length) != '\n' &&
           value.at(length) != '\0')
        ++length;
    return value.left(length);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 256 * 1024)
        return 0;
    QByteArrayView input(reinterpret_cast<const char *>(data), qsizetype(size));
    const QByteArray section = part(input, "Settings");
    const QByteArray key = part(input, "RemoteHost");
    const QByteArray value = part(input, "example.org");
    const QByteArray content = input.toByteArray();

    // The value read whole, cut to any size, and read from a device that hands out pieces.
    const std::optional<QByteArray> whole = find(content, section, key);
    for (const qsizetype maxBytes : {0, 1, 2, 3, 5, 749}) {
        const std::optional<QByteArray> cut = find(content, section, key, maxBytes);
        FUZZ_CHECK(cut.has_value() == whole.has_value());
        if (cut) {
            FUZZ_CHECK(cut->size() <= maxBytes);
            FUZZ_CHECK(whole->startsWith(*cut));
            FUZZ_CHECK(cut->size() == ProfileFile::CharacterBoundary(*whole, maxBytes));
        }
    }
    PieceDevice pieces(content, section + key);
    FUZZ_CHECK(ProfileFile::FindValue(pieces, section, key, 1 << 30) == whole);

    // Writing the value keeps the other keys and reads back as the value's first line.
    QBuffer in;
    in.setData(content);
    in.open(QIODevice::ReadOnly);
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    if (!ProfileFile::Rewrite(in, out, section, key, value))
        return 0;
    const QByteArray written = out.data();
    // Lines longer than the head that is looked at (a section line too) are not read whole.
    const bool shortLines =
        content.size() + section.size() + key.size() + value.size() < ProfileFile::LineHeadBytes;
    if (shortLines)
        FUZZ_CHECK(find(written, section, key) == asRead(value));
    for (const char *other : {"RemoteHost", "RemotePort", "ListenPort", "x"}) {
        const QByteArray otherKey(other);
        if (otherKey.compare(key, Qt::CaseInsensitive) != 0)
            FUZZ_CHECK(find(written, section, otherKey) == find(content, section, otherKey));
    }
    if (!shortLines)
        return 0;
    // A second write of the same value changes nothing more.
    QBuffer again;
    again.setData(written);
    again.open(QIODevice::ReadOnly);
    QBuffer twice;
    twice.open(QIODevice::WriteOnly);
    FUZZ_CHECK(ProfileFile::Rewrite(again, twice, section, key, value));
    FUZZ_CHECK(twice.data() == written);
    return 0;
}
