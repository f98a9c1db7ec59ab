#pragma once
// A growable array of pointers. The vector owns its array, not the objects
// the pointers point to.

#include <cstddef>
#include <cstdint>

struct ptr_vector {
    void** elements;
    std::uint32_t element_count;
    std::uint32_t capacity;
    void* (*mem_malloc)(void* old, std::size_t size);
    void* (*mem_realloc)(void* old, std::size_t size);
    void (*mem_free)(void* ptr);
};

// Empty (no array yet) with the guarded allocation and the system free.
void vector_create(ptr_vector* vector);
// The first append allocates 32 slots; a full array grows by half.
void vector_append(ptr_vector* vector, void* element);
// Frees the array (not the elements) and clears every field.
void vector_destroy(ptr_vector* vector);
