#pragma once

#include <QByteArray>

#include <optional>

class QIODevice;

// Our own profile (INI) file functions, in the form the Windows profile functions are used by the
// settings: names and values are bytes of the system's 8-bit encoding.
//
// Reading: section and key names match without regard to case and to blanks around them; a
// section that appears more than once is read as one; the first matching key wins. A value is
// the text after the first "=", without the blanks around it and without one pair of double
// quotes that encloses it. A UTF-8 byte-order mark at the start is skipped. Lines end in CR LF,
// LF or CR; lines without "=" and keys outside a section are ignored.
//
// Writing: creates the file, the section and the key as needed and replaces the value of an
// existing key; every other byte of the file stays as it was. The new file is written beside the
// old one and renamed over it, so a failed write leaves the old file untouched. Where the folder
// takes no new file, or the old one cannot be replaced, a file that can be written is rewritten
// where it lies instead, what it gains first, so that a full disk leaves it as it was.
namespace ProfileFile {

// The longest prefix of a line that is looked at; longer lines are skipped in bounded memory.
inline constexpr qsizetype LineHeadBytes = 64 * 1024;

// The value of the first matching key in `device` (read from its current position, line by line),
// cut to at most `maxBytes` at a character boundary; nothing when the section or key is missing.
// Never fails: unreadable input reads as the end of the file.
std::optional<QByteArray> FindValue(QIODevice &device, const QByteArray &section,
                                    const QByteArray &key, qsizetype maxBytes);
std::optional<QByteArray> FindValue(const QByteArray &contents, const QByteArray &section,
                                    const QByteArray &key, qsizetype maxBytes);

// Writes to `out` the content of `in` (from its start; may be empty) with `key` in `section` set
// to `value`. `in` must be random access. False when `in` cannot be read to its end or `out`
// cannot be written, or when the section or key name cannot be stored.
bool Rewrite(QIODevice &in, QIODevice &out, const QByteArray &section, const QByteArray &key,
             const QByteArray &value);

// How a value is stored on its line: cut at its first line break (or NUL), since a value is one
// line, and enclosed in double quotes when reading would otherwise change it.
QByteArray StoredValue(const QByteArray &value);

// The length of the longest prefix of `bytes` of at most `maxBytes` that does not end inside a
// UTF-8 sequence.
qsizetype CharacterBoundary(const QByteArray &bytes, qsizetype maxBytes);

// Copies the value (or `defaultValue` when the file, section or key is missing) into `buffer`,
// cut to `size` - 1 bytes at a character boundary and followed by a NUL; returns the number of
// bytes copied, without the NUL. `buffer` must hold at least `size` bytes.
quint32 GetPrivateProfileString(const QByteArray &section, const QByteArray &key,
                                const QByteArray &defaultValue, char *buffer, quint32 size,
                                const QByteArray &path);

// True when the file now holds the value.
bool WritePrivateProfileString(const QByteArray &section, const QByteArray &key,
                               const QByteArray &value, const QByteArray &path);

} // namespace ProfileFile
