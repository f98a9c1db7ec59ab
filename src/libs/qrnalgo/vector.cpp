/*
 * Grows an array of pointers through function pointers held in the vector itself. Creation sets
 * them and allocates nothing; appending allocates or grows the array as needed, and destruction
 * frees it and clears the functions, so a destroyed vector must be created again before the next
 * append.
 */
#include "qrnalgo/vector.h"

#include "qrncommon/memory.h"

#include <cstdlib>

namespace {

constexpr std::uint32_t FIRST_CAPACITY = 32;

void* guarded_malloc(void* old, std::size_t size)
{
    return qrn_malloc(old, size);
}

void* guarded_realloc(void* old, std::size_t size)
{
    return qrn_realloc(old, size);
}

// Gives 32, 48, 72, 108 and so on. The minimum of one more slot matters for a capacity of 1, where
// 1 * 3 / 2 is still 1. The 64-bit arithmetic keeps the product from wrapping.
std::uint32_t grown_capacity(std::uint32_t capacity)
{
    std::uint64_t grown = static_cast<std::uint64_t>(capacity) * 3 / 2;
    if (grown < static_cast<std::uint64_t>(capacity) + 1)
        grown = static_cast<std::uint64_t>(capacity) + 1;
    // A count past 32 bits cannot be addressed; the allocation fails first.
    return grown > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(grown);
}

}  // namespace

void vector_create(ptr_vector* vector)
{
    *vector = {nullptr, 0, 0, guarded_malloc, guarded_realloc, std::free};
}

void vector_append(ptr_vector* vector, void* element)
{
    if (vector->elements == nullptr) {
        vector->capacity = FIRST_CAPACITY;
        vector->elements =
            static_cast<void**>(vector->mem_malloc(nullptr, vector->capacity * sizeof(void*)));
    } else if (vector->element_count == vector->capacity) {
        vector->capacity = grown_capacity(vector->capacity);
        vector->elements = static_cast<void**>(vector->mem_realloc(
            vector->elements, static_cast<std::size_t>(vector->capacity) * sizeof(void*)));
    }
    vector->elements[vector->element_count++] = element;
}

void vector_destroy(ptr_vector* vector)
{
    if (vector->elements != nullptr && vector->mem_free != nullptr)
        vector->mem_free(vector->elements);
    *vector = {nullptr, 0, 0, nullptr, nullptr, nullptr};
}
