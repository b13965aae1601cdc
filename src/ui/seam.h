#pragma once

#include <memory>

// A platform facility that the caller may replace (a test puts a fake there): the one given, or,
// when none is, the system's own, made and owned here.
template <typename Interface> class Seam final {
public:
    // `makeOwn` is called only when `given` is null.
    template <typename MakeOwn>
    Seam(Interface *given, MakeOwn makeOwn)
        : m_own(given ? nullptr : std::unique_ptr<Interface>(makeOwn()))
        , m_used(given ? given : m_own.get()) {}

    Interface *get() const { return m_used; }
    Interface &operator*() const { return *m_used; }
    Interface *operator->() const { return m_used; }

private:
    std::unique_ptr<Interface> m_own;
    Interface *m_used;
};

// The maker of a system facility that needs nothing to be made: Seam(given, NewSystem<Class>).
template <typename System> std::unique_ptr<System> NewSystem() {
    return std::make_unique<System>();
}
