#include <glib.h>

#include "main_thread.h"

namespace glimmerly::platform {

namespace {

gboolean drain_queue(gpointer data) {
    if (auto queue = static_cast<std::weak_ptr<MainThreadQueue>*>(data)->lock()) {
        queue->drain();
    }
    return G_SOURCE_REMOVE;
}

void forget_queue(gpointer data) { delete static_cast<std::weak_ptr<MainThreadQueue>*>(data); }

}  // namespace

std::shared_ptr<MainThreadQueue> make_main_thread_queue() {
    auto self = std::make_shared<std::weak_ptr<MainThreadQueue>>();
    auto queue = std::make_shared<MainThreadQueue>([self] {
        // An idle source rather than g_main_context_invoke: that one runs the
        // task at once when called on the main thread, inside whatever
        // command is running there.
        GSource* source = g_idle_source_new();
        g_source_set_priority(source, G_PRIORITY_DEFAULT);
        g_source_set_callback(source, drain_queue, new std::weak_ptr<MainThreadQueue>(*self), forget_queue);
        g_source_attach(source, nullptr);
        g_source_unref(source);
    });
    *self = queue;
    return queue;
}

}  // namespace glimmerly::platform
