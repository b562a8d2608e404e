#pragma once

#include <cstdlib>
#include <memory>

namespace cc::e2e {

// A reply of xcb (malloc'ed by it), freed when it goes.
template <typename T>
using XcbReply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
XcbReply<T> xcbReply(T* value)
{
    return XcbReply<T>(value, &std::free);
}

} // namespace cc::e2e
