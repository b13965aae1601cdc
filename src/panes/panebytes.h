#pragma once

#include "panes/panescanner.h"

#include <QByteArray>

#include <deque>
#include <vector>

// The bytes a pane holds, in arrival order: small chunks copied into large blocks of its own,
// large ones held as the QByteArray that brought them until they are copied (a loan). Not
// thread-safe: whoever owns it locks around it.
class PaneBytes final {
public:
    PaneBytes() = default;
    PaneBytes(const PaneBytes &) = delete;
    PaneBytes &operator=(const PaneBytes &) = delete;

    qint64 size() const { return m_size; }
    // whole, when given, is the array that holds data; a large one is then held, not copied.
    void append(const char *data, qsizetype size, const QByteArray *whole);
    void copy(qint64 from, qsizetype size, uchar *to) const;
    QByteArray bytes(qint64 from, qint64 to) const;
    // The runs that hold from..to, for the scanner.
    std::vector<PaneScanner::Span> spans(qint64 from, qint64 to) const;
    // Keeps the first size bytes.
    void truncate(qint64 size);
    void clear();

    // A chunk still held in the caller's buffer, to be copied without the owner's lock.
    struct Loan {
        size_t segment = 0;
        QByteArray source;
        qsizetype size = 0;
        quint64 epoch = 0;
    };
    bool hasLoans() const { return !m_borrowed.empty(); }
    // Takes the oldest loan; false when there was nothing left to copy in it.
    bool takeLoan(Loan &loan);
    // Holds copy in place of the loaned bytes, unless an edit dropped or cut them meanwhile.
    void repay(const Loan &loan, QByteArray copy);

private:
    struct Segment : PaneScanner::Span {
        QByteArray kept;       // empty when the bytes are in a block
        bool borrowed = false; // still the caller's buffer
    };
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
    static constexpr qint64 BlockBytes = qint64(1) << 20;

    std::vector<Segment> m_segments;
    std::deque<size_t> m_borrowed; // segments to copy into memory of our own
    quint64 m_epoch = 0;           // counts edits that drop or cut segments
    std::vector<Block> m_blocks;
    qsizetype m_blockUsed = 0; // bytes used in m_blocks.back()
    qint64 m_size = 0;
};
