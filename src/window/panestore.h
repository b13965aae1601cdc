#pragma once

#include "window/panedecoder.h"

#include <QByteArray>
#include <QString>

#include <vector>

// What a pane holds: the bytes as they arrived, in large blocks, and a small index of the display
// rows they wrap into. Text positions count UTF-16 code units of the shown text (placeholders
// included), so they are the positions of text(). Nothing is decoded ahead of need except one
// pass over each new chunk as it arrives, which counts characters and finds the row breaks.
class PaneStore final {
public:
    explicit PaneStore(int columns = 80);
    ~PaneStore();
    PaneStore(const PaneStore &) = delete;
    PaneStore &operator=(const PaneStore &) = delete;

    int columns() const { return m_columns; }
    // Rows wrap after this many columns; a change re-reads everything held.
    void setColumns(int columns);

    void append(const char *data, qsizetype size);
    void append(const QByteArray &bytes) { append(bytes.constData(), bytes.size()); }
    // The stream ended: an unfinished character or a trailing CR becomes placeholders.
    void finish();
    // Empties the shown text. Bytes of a character not yet complete stay, so that the rest of it,
    // when it comes, still shows whole.
    void clear();
    // Replaces the shown text from..to (moved out to whole units) by text; returns the position
    // at which text now starts, and where it ends in end.
    qint64 replace(qint64 from, qint64 to, const QString &text, qint64 *end = nullptr);

    qint64 charCount() const { return m_openChar + m_openChars; }
    qint64 rowCount() const { return qint64(m_rowLen.size()) + 1; }
    qint64 bytesHeld() const { return m_size; }

    qint64 rowStart(qint64 row) const;
    qint64 rowOf(qint64 position) const;
    void rowUnits(qint64 row, std::vector<PaneUnit> &units) const;
    // The start of the unit that holds position, or the end of it when up is true.
    qint64 unitBoundary(qint64 position, bool up) const;

    QString text(qint64 from, qint64 to) const;
    QString text() const { return text(0, charCount()); }

private:
    struct Group {
        qint64 byte;
        qint64 chars;
    };

    void scan(qint64 end, bool final);
    void closeRow();
    void truncateAt(qint64 byte);
    void reset();
    void reindex();
    qint64 rowByte(qint64 row) const;
    qint64 rowBytes(qint64 row) const;
    qint64 rowChars(qint64 row) const;
    qint64 rowOfByte(qint64 byte) const;
    QByteArray bytes(qint64 from, qint64 to) const;
    void copyOut(qint64 from, qsizetype size, uchar *to) const;
    const uchar *at(qint64 pos) const;
    template <typename Fn> void forEachUnit(qint64 from, qint64 to, Fn &&fn) const;

    static constexpr int GroupShift = 6; // rows per group: 64
    static constexpr int BlockShift = 20;
    static constexpr qint64 BlockBytes = qint64(1) << BlockShift;

    struct Block {
        uchar *data = nullptr;
        qsizetype size = 0;
        explicit Block(bool first);
        ~Block();
        Block(Block &&other) noexcept
            : data(other.data)
            , size(other.size) {
            other.data = nullptr;
        }
        Block &operator=(Block &&) = delete;
        Block(const Block &) = delete;
    };
    std::vector<Block> m_blocks;
    qint64 m_size = 0; // bytes held
    qint64 m_done = 0; // bytes that belong to units; the rest wait for more input
    // Where a stream ended with bytes that could have joined what follows (an unfinished
    // character, a CR): decoding starts afresh there, and so does a row.
    std::vector<qint64> m_breaks;

    int m_columns;
    std::vector<quint16> m_rowLen; // bytes of each closed row
    std::vector<Group> m_groups;   // start of every 64th row
    qint64 m_openByte = 0;         // start of the last row, still open
    qint64 m_openChar = 0;
    qint64 m_openBytes = 0;
    qint64 m_openChars = 0;
    int m_openCols = 0;
};
