// Small helpers shared by the component's tests.
#pragma once

#include <functional>
#include <string>

namespace kxtest {

// The message of the exception of class E that the action raises, or
// "(nothing raised)". Exceptions of other classes pass through.
template <class E>
std::string MessageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const E& e) {
        return e.Message();
    }
    return "(nothing raised)";
}

}  // namespace kxtest
