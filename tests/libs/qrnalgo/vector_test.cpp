/*
 * Checks how the pointer vector sets up, grows and releases its array. Each test pairs
 * vector_create with vector_destroy and reads the struct's fields directly, so a change to the
 * growth rule or to the state left after destroy shows up here.
 */
#include "qrnalgo/vector.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

TEST(PtrVector, CreateIsEmptyWithoutAnArray)
{
    ptr_vector v;
    vector_create(&v);
    EXPECT_EQ(v.elements, nullptr);
    EXPECT_EQ(v.element_count, 0u);
    EXPECT_EQ(v.capacity, 0u);
    EXPECT_NE(v.mem_malloc, nullptr);
    EXPECT_NE(v.mem_realloc, nullptr);
    EXPECT_NE(v.mem_free, nullptr);
    vector_destroy(&v);
}

TEST(PtrVector, CapacityStartsAt32AndGrowsByHalf)
{
    // capacity after each append that overflows the array
    const std::uint32_t growth[] = {32, 48, 72, 108, 162, 243};
    ptr_vector v;
    vector_create(&v);
    std::vector<int> values(200);
    std::size_t step = 0;
    // Appends 1, 33, 49, 73, 109 and 163 each find the array full.
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::uint32_t before = v.capacity;
        vector_append(&v, &values[i]);
        if (v.capacity != before) {
            ASSERT_LT(step, std::size(growth));
            EXPECT_EQ(v.capacity, growth[step]) << "at element " << i;
            ++step;
        }
        EXPECT_EQ(v.element_count, i + 1);
    }
    // 200 elements outgrow 162 slots but fit in 243, so all six steps must have happened.
    EXPECT_EQ(step, std::size(growth));
    for (std::size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ(v.elements[i], &values[i]) << i;
    vector_destroy(&v);
    EXPECT_EQ(v.elements, nullptr);
    EXPECT_EQ(v.element_count, 0u);
    EXPECT_EQ(v.capacity, 0u);
    EXPECT_EQ(v.mem_free, nullptr);
}

TEST(PtrVector, SmallCapacitiesGrowByAtLeastOne)
{
    ptr_vector v;
    vector_create(&v);
    int a = 0;
    vector_append(&v, &a);  // allocates the array
    v.capacity = 1;         // as if built with a one-slot array
    vector_append(&v, &a);  // 1 * 3 / 2 = 1: at least capacity + 1
    EXPECT_EQ(v.capacity, 2u);
    // Full again with two elements: 2 * 3 / 2 = 3.
    vector_append(&v, &a);
    EXPECT_EQ(v.capacity, 3u);
    EXPECT_EQ(v.element_count, 3u);
    vector_destroy(&v);
}

TEST(PtrVector, DoesNotFreeTheElements)
{
    // Static storage lets the lambda count without a capture, which would stop it converting to a
    // function pointer.
    static int frees = 0;
    ptr_vector v;
    vector_create(&v);
    v.mem_free = [](void* p) {
        ++frees;
        std::free(p);
    };
    int* owned = new int(5);
    vector_append(&v, owned);
    vector_destroy(&v);
    EXPECT_EQ(frees, 1);  // the array only
    EXPECT_EQ(*owned, 5);
    delete owned;
}
