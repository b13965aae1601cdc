#include "settings/profilefile.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryFile>

#include <algorithm>
#include <cstring>

namespace ProfileFile {

namespace {

constexpr qint64 ChunkBytes = 64 * 1024;
const QByteArray Utf8Bom = QByteArrayLiteral("\xEF\xBB\xBF");
const QByteArray LineEnd = QByteArrayLiteral("\r\n");

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// One line of the file: where it lies and the first LineHeadBytes of its content.
struct Line {
    qint64 start = 0;
    qint64 contentEnd = 0; // where the line break starts
    qint64 end = 0;        // after the line break
    QByteArray head;
    bool headCut = false;
    bool blank = true;     // the whole content is blanks (or nothing)
    char lastNonBlank = 0; // of the whole content, when it is not blank; a NUL byte counts too
    bool hasBreak() const { return end > contentEnd; }
};

// Splits a device into lines in bounded memory, however long the lines are.
class LineScanner {
public:
    explicit LineScanner(QIODevice &device)
        : m_device(device)
        , m_offset(device.isSequential() ? 0 : device.pos()) {}

    // True when the device failed before its end.
    bool failed() const { return m_failed; }

    bool next(Line &line) {
        if (!available())
            return false;
        // The head's buffer is kept from line to line.
        line.head.resize(0);
        line.headCut = false;
        line.blank = true;
        line.lastNonBlank = 0;
        line.start = position();
        for (;;) {
            if (!available()) {
                line.contentEnd = line.end = position();
                return true;
            }
            const char *data = m_buffer.constData() + m_pos;
            const qsizetype left = m_buffer.size() - m_pos;
            const auto *lf = static_cast<const char *>(std::memchr(data, '\n', size_t(left)));
            const qsizetype upTo = lf ? qsizetype(lf - data) : left;
            const auto *cr = static_cast<const char *>(std::memchr(data, '\r', size_t(upTo)));
            const qsizetype length = cr ? qsizetype(cr - data) : upTo;
            take(line, data, length);
            m_pos += length;
            if (length < left) {
                line.contentEnd = position();
                const bool endsInCr = data[length] == '\r';
                ++m_pos;
                if (endsInCr && available() && m_buffer.at(m_pos) == '\n')
                    ++m_pos;
                line.end = position();
                return true;
            }
        }
    }

private:
    static void take(Line &line, const char *data, qsizetype length) {
        const qsizetype room = LineHeadBytes - line.head.size();
        if (length > room)
            line.headCut = true;
        line.head.append(data, std::min(length, std::max<qsizetype>(room, 0)));
        for (qsizetype i = length; i > 0; --i) {
            if (!isBlank(data[i - 1])) {
                line.blank = false;
                line.lastNonBlank = data[i - 1];
                break;
            }
        }
    }

    qint64 position() const { return m_offset + m_pos; }

    bool available() {
        if (m_pos < m_buffer.size())
            return true;
        if (m_atEnd)
            return false;
        m_offset += m_buffer.size();
        m_pos = 0;
        m_buffer.resize(ChunkBytes);
        const qint64 got = m_device.read(m_buffer.data(), ChunkBytes);
        m_buffer.resize(std::max<qint64>(got, 0));
        if (got <= 0) {
            m_atEnd = true;
            m_failed = got < 0;
            return false;
        }
        return true;
    }

    QIODevice &m_device;
    QByteArray m_buffer;
    qsizetype m_pos = 0;
    qint64 m_offset = 0;
    bool m_atEnd = false;
    bool m_failed = false;
};

enum class Kind { Other, Section, Key };

// What a line is, found without copying it.
struct Parsed {
    Kind kind = Kind::Other;
    QByteArrayView name;
    qsizetype valueStart = 0; // in the line, after "=" and the blanks that follow it
};

QByteArrayView trimmedBlanks(QByteArrayView text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text.at(begin)))
        ++begin;
    while (end > begin && isBlank(text.at(end - 1)))
        --end;
    return text.sliced(begin, end - begin);
}

Parsed parse(const Line &line, bool firstLine) {
    Parsed parsed;
    QByteArrayView text(line.head);
    qsizetype skipped = 0;
    if (firstLine && text.startsWith(QByteArrayView(Utf8Bom))) {
        skipped = Utf8Bom.size();
        text = text.sliced(skipped);
    }
    const QByteArrayView trimmed = trimmedBlanks(text);
    if (trimmed.startsWith('[')) {
        const qsizetype close = trimmed.indexOf(']');
        if (close > 0) {
            parsed.kind = Kind::Section;
            parsed.name = trimmedBlanks(trimmed.sliced(1, close - 1));
            return parsed;
        }
    }
    const qsizetype equals = text.indexOf('=');
    if (equals < 0)
        return parsed;
    parsed.kind = Kind::Key;
    parsed.name = trimmedBlanks(text.first(equals));
    qsizetype valueStart = equals + 1;
    while (valueStart < text.size() && isBlank(text.at(valueStart)))
        ++valueStart;
    parsed.valueStart = skipped + valueStart;
    return parsed;
}

QByteArray valueOf(const Line &line, const Parsed &parsed) {
    QByteArrayView value = QByteArrayView(line.head).sliced(parsed.valueStart);
    if (!line.headCut) {
        value = trimmedBlanks(value);
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.sliced(1, value.size() - 2);
    } else if (value.startsWith('"') && line.lastNonBlank == '"') {
        // The closing quote lies beyond the head, past any cut of the value.
        value = value.sliced(1);
    }
    return value.toByteArray();
}

bool sameName(QByteArrayView a, const QByteArray &b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool copyRange(QIODevice &in, QIODevice &out, qint64 from, qint64 to) {
    if (from >= to)
        return true;
    if (!in.seek(from))
        return false;
    QByteArray chunk;
    while (from < to) {
        chunk.resize(std::min(ChunkBytes, to - from));
        const qint64 got = in.read(chunk.data(), chunk.size());
        if (got <= 0)
            return false;
        if (out.write(chunk.constData(), got) != got)
            return false;
        from += got;
    }
    return true;
}

bool writeAll(QIODevice &out, const QByteArray &bytes) {
    return out.write(bytes) == bytes.size();
}

// Section and key names must come back as the same name from their own line.
bool storableName(const QByteArray &name, const char *forbidden) {
    if (name.isEmpty() || trimmedBlanks(name).size() != name.size())
        return false;
    for (const char c : name) {
        if (c == '\r' || c == '\n' || c == '\0' || std::strchr(forbidden, c))
            return false;
    }
    return true;
}

bool isRegularFile(const QString &path) {
    return QFileInfo(path).isFile();
}

// For a file that cannot be replaced by a new one: the new content is made apart first, then
// written over the old. What the file gains is written first, so that a disk which cannot hold it
// refuses before a byte of the old content has changed.
bool rewriteInPlace(QFile &old, const QString &fileName, const QByteArray &section,
                    const QByteArray &key, const QByteArray &value) {
    QTemporaryFile content;
    if (!content.open() || !Rewrite(old, content, section, key, value) || !content.flush())
        return false;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    const qint64 oldSize = file.size();
    const qint64 newSize = content.size();
    if (newSize > oldSize &&
        (!file.seek(oldSize) || !copyRange(content, file, oldSize, newSize) || !file.flush())) {
        file.resize(oldSize);
        return false;
    }
    return file.seek(0) && copyRange(content, file, 0, std::min(oldSize, newSize)) &&
           file.flush() && (newSize >= oldSize || file.resize(newSize));
}

} // namespace

qsizetype CharacterBoundary(const QByteArray &bytes, qsizetype maxBytes) {
    if (maxBytes <= 0)
        return 0;
    if (bytes.size() <= maxBytes)
        return bytes.size();
    const auto isContinuation = [&](qsizetype i) {
        return (uchar(bytes.at(i)) & 0xC0) == 0x80;
    };
    qsizetype lead = maxBytes;
    while (lead > 0 && lead > maxBytes - 4 && isContinuation(lead))
        --lead;
    if (lead == maxBytes)
        return maxBytes;
    const uchar first = uchar(bytes.at(lead));
    const qsizetype length = first >= 0xF0 && first <= 0xF7   ? 4
                             : first >= 0xE0 && first <= 0xEF ? 3
                             : first >= 0xC0 && first <= 0xDF ? 2
                                                              : 1;
    return lead + length > maxBytes ? lead : maxBytes;
}

QByteArray StoredValue(const QByteArray &value) {
    qsizetype length = 0;
    while (length < value.size() && value.at(length) != '\r' && value.at(length) != '\n' &&
           value.at(length) != '\0')
        ++length;
    const QByteArray line = value.left(length);
    const QByteArrayView trimmed = trimmedBlanks(line);
    const bool quoted = trimmed.size() >= 2 && trimmed.startsWith('"') && trimmed.endsWith('"');
    if (trimmed.size() != line.size() || quoted)
        return '"' + line + '"';
    return line;
}

std::optional<QByteArray> FindValue(QIODevice &device, const QByteArray &section,
                                    const QByteArray &key, qsizetype maxBytes) {
    LineScanner scanner(device);
    Line line;
    bool inSection = false;
    bool firstLine = true;
    while (scanner.next(line)) {
        const Parsed parsed = parse(line, firstLine);
        firstLine = false;
        if (parsed.kind == Kind::Section) {
            inSection = sameName(parsed.name, section);
        } else if (parsed.kind == Kind::Key && inSection && sameName(parsed.name, key)) {
            const QByteArray value = valueOf(line, parsed);
            return value.left(CharacterBoundary(value, maxBytes));
        }
    }
    return std::nullopt;
}

std::optional<QByteArray> FindValue(const QByteArray &contents, const QByteArray &section,
                                    const QByteArray &key, qsizetype maxBytes) {
    QBuffer buffer;
    buffer.setData(contents);
    if (!buffer.open(QIODevice::ReadOnly))
        return std::nullopt;
    return FindValue(buffer, section, key, maxBytes);
}

bool Rewrite(QIODevice &in, QIODevice &out, const QByteArray &section, const QByteArray &key,
             const QByteArray &value) {
    if (!storableName(section, "[]") || !storableName(key, "=[;"))
        return false;
    if (!in.seek(0))
        return false;

    // First pass: find the value to replace, or where the key or the section goes.
    LineScanner scanner(in);
    Line line;
    bool firstLine = true;
    bool inSection = false;
    bool inFirstSection = false;
    bool sectionSeen = false;
    bool found = false;
    qint64 replaceFrom = 0;
    qint64 replaceTo = 0;
    qint64 insertAt = 0;
    bool insertNeedsBreak = false;
    qint64 fileEnd = 0;
    bool fileEndsWithBreak = true;
    while (scanner.next(line)) {
        const Parsed parsed = parse(line, firstLine);
        firstLine = false;
        fileEnd = line.end;
        fileEndsWithBreak = line.hasBreak();
        if (parsed.kind == Kind::Section) {
            inSection = sameName(parsed.name, section);
            inFirstSection = inSection && !sectionSeen;
            sectionSeen = sectionSeen || inSection;
        } else if (parsed.kind == Kind::Key && inSection && sameName(parsed.name, key)) {
            found = true;
            replaceFrom = line.start + parsed.valueStart;
            replaceTo = line.contentEnd;
            break;
        }
        if (inFirstSection && !line.blank) {
            insertAt = line.end;
            insertNeedsBreak = !line.hasBreak();
        }
    }
    if (scanner.failed())
        return false;

    const QByteArray stored = StoredValue(value);
    const QByteArray keyLine = key + '=' + stored + LineEnd;
    const qint64 size = in.size();
    if (found) {
        return copyRange(in, out, 0, replaceFrom) && writeAll(out, stored) &&
               copyRange(in, out, replaceTo, size);
    }
    if (sectionSeen) {
        return copyRange(in, out, 0, insertAt) && (!insertNeedsBreak || writeAll(out, LineEnd)) &&
               writeAll(out, keyLine) && copyRange(in, out, insertAt, size);
    }
    return copyRange(in, out, 0, fileEnd) && (fileEndsWithBreak || writeAll(out, LineEnd)) &&
           writeAll(out, '[' + section + ']' + LineEnd + keyLine);
}

quint32 GetPrivateProfileString(const QByteArray &section, const QByteArray &key,
                                const QByteArray &defaultValue, char *buffer, quint32 size,
                                const QByteArray &path) {
    if (!buffer || size == 0)
        return 0;
    const qsizetype maxBytes = qsizetype(size) - 1;
    std::optional<QByteArray> value;
    const QString fileName = QFile::decodeName(path);
    // Only a regular file is opened: a directory or a pipe of that name reads as missing.
    if (isRegularFile(fileName)) {
        QFile file(fileName);
        if (file.open(QIODevice::ReadOnly))
            value = FindValue(file, section, key, maxBytes);
    }
    QByteArray result = value.value_or(defaultValue);
    result.truncate(CharacterBoundary(result, maxBytes));
    std::memcpy(buffer, result.constData(), size_t(result.size()));
    buffer[result.size()] = '\0';
    return quint32(result.size());
}

bool WritePrivateProfileString(const QByteArray &section, const QByteArray &key,
                               const QByteArray &value, const QByteArray &path) {
    const QString fileName = QFile::decodeName(path);
    const QFileInfo info(fileName);
    QFile old(fileName);
    QBuffer none;
    QIODevice *in = &none;
    if (info.exists() || info.isSymLink()) {
        // What cannot be read cannot be kept, so it is not replaced; nor is a file that is
        // read-only, though the rename would get past that.
        if (!isRegularFile(fileName) || !info.isWritable() || !old.open(QIODevice::ReadOnly))
            return false;
        in = &old;
    } else if (!none.open(QIODevice::ReadOnly)) {
        return false;
    }
    // A folder that takes no new file (read-only, or closed to this user) or will not let the old
    // one be replaced may still hold a file that can be written: it is written where it lies.
    // QSaveFile's own direct-write fallback would empty the file before it has been read.
    const auto inPlace = [&] {
        return in == &old && rewriteInPlace(old, fileName, section, key, value);
    };
    QSaveFile out(fileName);
    if (!out.open(QIODevice::WriteOnly))
        return inPlace();
    if (!Rewrite(*in, out, section, key, value)) {
        out.cancelWriting();
        return false;
    }
    // A write that failed (a full disk) leaves the old file as it was; only a refused rename
    // is taken the other way.
    return out.commit() || (out.error() == QFileDevice::RenameError && inPlace());
}

} // namespace ProfileFile
