#include "panes/paneink.h"
#include "panes/trafficpane.h"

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
        ready = PaneInk::known(plan.inserted.toUtf8());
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
