// A read-only view over one of the resource tables: iterable, indexable.
#pragma once

#include <cstddef>

template <class T>
struct Table {
    const T* items;
    std::size_t count;

    const T* begin() const { return items; }
    const T* end() const { return items + count; }
    std::size_t size() const { return count; }
    const T& operator[](std::size_t i) const { return items[i]; }
};
