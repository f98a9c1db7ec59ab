/*
 * Resolves the calling thread's state through a thread-local pointer, which bindings set and
 * restore, so nested bindings must end in reverse order.
 */
#include "active_state.h"

namespace {

thread_local active_check_state* bound_state = nullptr;
thread_local active_check_state own_state;

}  // namespace

active_check_state& active_state()
{
    return bound_state != nullptr ? *bound_state : own_state;
}

active_state_binding::active_state_binding(active_check_state& state) : previous_(bound_state)
{
    bound_state = &state;
}

active_state_binding::~active_state_binding()
{
    bound_state = previous_;
}
