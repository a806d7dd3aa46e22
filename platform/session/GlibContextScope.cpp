/*
 * Pushes a main context as the thread default when built and pops that same one when destroyed, so
 * scopes must end in reverse order.
 */
#include "platform/session/GlibContextScope.h"

namespace vlx::platform {

// owned_ is declared before context_, so context_ reads a context that already exists.
GlibContextScope::GlibContextScope() : owned_(g_main_context_new()), context_(owned_.get()) {
    g_main_context_push_thread_default(context_);
}

GlibContextScope::GlibContextScope(GMainContext* context) : context_(context) {
    g_main_context_push_thread_default(context_);
}

GlibContextScope::~GlibContextScope() { g_main_context_pop_thread_default(context_); }

}  // namespace vlx::platform
