#include "panes/view/trafficpane.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>

#include <memory>

// What a person asks of a pane, run in order; an edit that cannot start yet holds the rest.

void TrafficPane::inOrder(std::function<PaneKeyEditor::Plan()> plan, std::function<void()> run) {
    m_held.emplace_back(std::move(plan), std::move(run));
    runHeld();
}

void TrafficPane::runHeld() {
    // What a held step asks for itself runs after it, in this same loop.
    if (m_runningHeld)
        return;
    m_runningHeld = true;
    while (!m_held.empty()) {
        // A plan's positions are the shown ones of this moment, after what the budget took.
        takeInDropped();
        const PaneKeyEditor::Plan plan = m_held.front().first();
        if (!readyFor(plan)) {
            if (!m_heldRetry.isActive())
                m_heldRetry.start();
            break;
        }
        const std::function<void()> run = std::move(m_held.front().second);
        m_held.pop_front();
        run();
        if (plan.from >= 0 && !plan.whole)
            m_store.editDone();
        if (m_heldYields) {
            m_heldYields = false;
            m_heldPass.start();
            break;
        }
    }
    m_runningHeld = false;
    if (m_held.empty())
        m_heldRetry.stop();
}

// Each of these starts what the edit waits for, and says when it is there by the copier's
// callback, the indexed callback or, for verdicts and pastes, the next retry.
bool TrafficPane::readyFor(const PaneKeyEditor::Plan &plan) {
    if (plan.from < 0)
        return true;
    bool ready = m_copier.editable(m_positions.absolute(plan.from));
    if (ready && !plan.inserted.isEmpty())
        ready = m_shared->ink.known(plan.inserted.toUtf8());
    if (ready && plan.paste) {
        // A copy of a pane is pasted once its text is made, not by waiting for it.
        const auto *ours =
            qobject_cast<const PaneClipboardData *>(QGuiApplication::clipboard()->mimeData());
        ready = !ours || ours->prepare();
    }
    if (!ready) {
        // The indexing thread is not held while the edit waits for something else.
        m_store.editDone();
        return false;
    }
    return plan.whole || m_store.readyToEdit();
}

void TrafficPane::setText(const QString &text) {
    inOrder(
        [text] {
            PaneKeyEditor::Plan plan;
            plan.ours = true;
            plan.from = 0;
            plan.inserted = text;
            plan.whole = true;
            return plan;
        },
        [this, text] { setTextNow(text); });
}

void TrafficPane::copy() {
    inOrder([] { return PaneKeyEditor::Plan(); }, [this] { copyNow(); });
}

void TrafficPane::copyNow() {
    takeInDropped();
    m_copier.copy(m_positions.absolute(selStart()), m_positions.absolute(selStart() + selLength()));
}

// The deletion waits for the copy it just made, before anything asked after the Cut.
void TrafficPane::cutNow() {
    copyNow();
    m_held.emplace_front(
        [this] {
            PaneKeyEditor::Plan plan;
            plan.ours = true;
            if (selLength() > 0)
                plan.from = m_store.unitBoundary(selStart(), false);
            return plan;
        },
        [this] { replaceSelection(QString()); });
}

QByteArray TrafficPane::Pasted::next() {
    QByteArray piece;
    if (!text.isEmpty()) {
        // UTF-16 takes at most 3 bytes of UTF-8 a unit.
        qsizetype end = std::min(text.size(), at + PastePieceBytes / 3);
        if (end < text.size() && (text.at(end - 1).isHighSurrogate() ||
                                  (text.at(end - 1) == u'\r' && text.at(end) == u'\n')))
            --end;
        piece = QStringView(text).sliced(at, end - at).toUtf8();
        at = end;
        return piece;
    }
    qsizetype end = std::min(utf8.size(), at + PastePieceBytes);
    while (end < utf8.size() && end > at + 1 && (uchar(utf8.at(end)) & 0xc0) == 0x80)
        --end;
    if (end < utf8.size() && utf8.at(end - 1) == '\r' && utf8.at(end) == '\n')
        --end;
    const QByteArrayView bytes = QByteArrayView(utf8).sliced(at, end - at);
    at = end;
    // What is not UTF-8 goes in as a paste of the text would put it.
    if (QUtf8StringView(bytes).isValidUtf8())
        return bytes.toByteArray();
    return QString::fromUtf8(bytes).toUtf8();
}

// A large paste goes in a piece at each turn of the loop, at the cursor the piece before left;
// what was asked after it stays held behind it.
void TrafficPane::paste(const std::shared_ptr<Pasted> &pasted) {
    replaceSelectionUtf8(pasted->next());
    if (pasted->done())
        return;
    m_heldYields = true;
    m_held.emplace_front(
        [this] {
            PaneKeyEditor::Plan plan;
            plan.ours = true;
            plan.from = cursorPosition();
            return plan;
        },
        [this, pasted] {
            m_selection.set(cursorPosition(), cursorPosition(), textLength());
            paste(pasted);
        });
}

// A pane's own copy is taken as the UTF-8 it is kept in, not made into a text first.
void TrafficPane::pasteClipboard() {
    const QClipboard *clipboard = QGuiApplication::clipboard();
    auto pasted = std::make_shared<Pasted>();
    if (const auto *ours = qobject_cast<const PaneClipboardData *>(clipboard->mimeData()))
        pasted->utf8 = ours->data(QStringLiteral("text/plain;charset=utf-8"));
    else
        pasted->text = clipboard->text();
    if (!pasted->done())
        paste(pasted);
}

void TrafficPane::keyPressEvent(QKeyEvent *event) {
    if (!m_keys.plan(event).ours) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    event->accept();
    const std::shared_ptr<QKeyEvent> key(event->clone());
    inOrder([this, key] { return m_keys.plan(key.get()); },
            [this, key] { m_keys.keyPress(key.get()); });
}

// While something waits, the mouse waits behind it: the keys after it then see the selection
// that was made before them.
bool TrafficPane::heldMouse(QMouseEvent *event, void (TrafficPane::*handler)(QMouseEvent *)) {
    if (m_held.empty() || m_runningHeld)
        return false;
    event->accept();
    const std::shared_ptr<QMouseEvent> mouse(event->clone());
    inOrder([] { return PaneKeyEditor::Plan(); },
            [this, mouse, handler] { (this->*handler)(mouse.get()); });
    return true;
}
