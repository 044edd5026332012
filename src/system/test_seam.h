#pragma once
// Test seams: the one way a test puts behaviour of its own in place of a
// piece of the program (a system call, a check, a pause between events) or
// runs code at a chosen moment of an action.
//
// Each module declares its seams in its own header, as inline variables in
// the namespace `seams` inside the module's namespace (engine::seams,
// platform::seams, backup::seams, script::seams, app::seams), each named for
// what it replaces or for the moment it runs, with a comment saying which.
// In the program a seam is always empty and the call site takes its own way:
//
//     if (seams::FreeSpace) return seams::FreeSpace(hostDir);
//
// A test replaces a seam for a scope:
//
//     const auto freeSpace = backup::seams::FreeSpace.Replace([](const std::string&) { return 10u; });
//
// and the guard puts the earlier behaviour back when it goes, so that a test
// that ends early (a failed ASSERT) leaves nothing to the next one. Guards end
// in the reverse order of their making, as nested scopes do.
//
// Threads: a seam is replaced and restored on the test's thread, before and
// after the action; the action's own threads only read it. Starting and
// joining those threads orders the reads after the replacement and before the
// restoration, so the seam needs no lock. Nothing may replace a seam while an
// action that reads it is at work on other threads.
//
// A seam is constant-initialized and trivially destroyed: it can be read from
// any static initializer and by threads still running at exit.
#include <cassert>
#include <functional>
#include <memory>
#include <utility>

namespace platform {

template <class Signature>
class TestSeam;

template <class R, class... A>
class TestSeam<R(A...)> {
public:
    using Function = std::function<R(A...)>;

    constexpr TestSeam() = default;
    TestSeam(const TestSeam&) = delete;
    TestSeam& operator=(const TestSeam&) = delete;

    // Whether a test has put a function in place.
    explicit operator bool() const { return current_ != nullptr; }
    // Calls that function; only when there is one.
    R operator()(A... args) const { return (*current_)(std::forward<A>(args)...); }

    // Holds a replacement in place while it lives; it can be moved, not copied.
    class [[nodiscard]] Replacement {
    public:
        Replacement(Replacement&& o) noexcept
            : seam_(std::exchange(o.seam_, nullptr)), earlier_(o.earlier_), function_(std::move(o.function_)) {}
        Replacement& operator=(Replacement&&) = delete;
        Replacement(const Replacement&) = delete;
        Replacement& operator=(const Replacement&) = delete;
        ~Replacement() {
            if (!seam_) return;
            assert(seam_->current_ == function_.get() && "replacements of a seam ended out of order");
            seam_->current_ = earlier_;
        }

    private:
        friend class TestSeam;
        Replacement(TestSeam& seam, Function f)
            : seam_(&seam), earlier_(seam.current_), function_(f ? std::make_unique<Function>(std::move(f)) : nullptr) {
            seam.current_ = function_.get();
        }
        TestSeam* seam_;
        const Function* earlier_;
        // On the heap, so that moving the guard leaves the seam's pointer good.
        std::unique_ptr<Function> function_;
    };

    // Puts `f` in place until the guard goes. An empty `f` gives the seam
    // back to the program's own behaviour for that time.
    [[nodiscard]] Replacement Replace(Function f) { return Replacement(*this, std::move(f)); }

private:
    const Function* current_ = nullptr;
};

}  // namespace platform
